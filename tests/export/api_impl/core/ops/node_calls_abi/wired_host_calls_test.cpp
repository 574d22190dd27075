// The packages of the host calls install nothing when they are linked: the library's wiring installs
// them at load. A call whose family the wiring left out answers the call interface's default,
// 50101 "not implemented"; every installed body answers anything else (here, with no account
// signed in, mostly a refusal of the empty parameters).
#include <gtest/gtest.h>

#include <string>

#include "started_core_abi.h"

namespace pc::hostsim {
namespace {

constexpr int64_t kNotImplemented = 50101;

class WiredHostCalls : public StartedCoreAbi {};

TEST_F(WiredHostCalls, EveryFamilyAnswersWithItsOwnBody) {
  // One exported call of each family the wiring installs (the push registration has none: only
  // the library's own start-up reaches it).
  const char* const asyncCalls[] = {
      "AccountDestroyStart",     // account changes
      "AccountRecovery",         // account, device and friend calls
      "AccountGetTrustDevice",   // trusted devices
      "AuthLoginByPassword",     // sign-in
      "AccountFetchServerInfo",  // the account calls of a core
      "GetLoginedNodes",         // node calls
      "MsgBatchSendTaskList",    // batch send
      "MsgGetOrderOldMsgList",   // ordered history
      "MsgGetLocal",             // message operations
      "SearchLocal",             // search
      "MsgTrGetSelfSendLang",    // translation
      "AppAckUpdatePrompt",      // version calls
      "SimpleRequest",           // host-directed requests
      "SystemVersionGreater",    // system calls
  };
  for (const char* name : asyncCalls) {
    SCOPED_TRACE(name);
    const Envelope answer = Async(name, "{}");
    EXPECT_NE(answer.code(), kNotImplemented) << answer.text;
  }
  // The configuration getters answer in place: the value itself, or the default's envelope.
  const std::string ctx = Context(corePtr_, "t-config");
  const auto config =
      nlohmann::json::parse(lib_.CallSync("GetSysConfigStrByKeySync", "{}", ctx.c_str()), nullptr, false);
  EXPECT_FALSE(config.is_object() && config.value("code", int64_t{0}) == kNotImplemented) << config.dump();
}

}  // namespace
}  // namespace pc::hostsim
