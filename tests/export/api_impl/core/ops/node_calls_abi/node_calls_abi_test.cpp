// The core's node calls reach their bodies through the library's exports, and a change of the
// signed-in node list reaches the host's listener as "OnLoginedNodesChanged".
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "started_core_abi.h"

namespace pc::hostsim {
namespace {

struct EventSink {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<nlohmann::json> envelopes;

  static void Callback(void* extra, char* text) {
    auto* self = static_cast<EventSink*>(extra);
    {
      std::lock_guard lock(self->mu);
      self->envelopes.push_back(nlohmann::json::parse(text, nullptr, false));
    }
    std::free(text);
    self->cv.notify_all();
  }
  // The first envelope of the event, waiting for it (the limit only guards against a hang).
  std::optional<nlohmann::json> WaitFor(const std::string& event) {
    std::unique_lock lock(mu);
    std::optional<nlohmann::json> found;
    cv.wait_for(lock, std::chrono::seconds(30), [&] {
      for (const auto& e : envelopes) {
        if (e.is_object() && e.value("message", "") == event) {
          found = e;
          return true;
        }
      }
      return false;
    });
    return found;
  }
};

class NodeCallsAbi : public StartedCoreAbi {};

TEST_F(NodeCallsAbi, AStartedCoreWithoutSignInsAnswersEveryCall) {
  EventSink sink;
  using SetListenerFn = char* (*)(const char*, const char*, void (*)(void*, char*), void*);
  auto setListener = reinterpret_cast<SetListenerFn>(lib_.Symbol("SetListener"));
  ASSERT_NE(setListener, nullptr);
  char* answer = setListener("", Context(corePtr_).c_str(), &EventSink::Callback, &sink);
  ASSERT_STREQ(answer, "connect done");
  std::free(answer);

  // Answered by their bodies: nothing saved yet, so empty lists; not 50101 "not implemented".
  struct Case {
    const char* fn;
    const char* params;
    std::string data;
  } cases[] = {
      {"GetLoginedNodes", "", "[]"},
      {"GetNodeList", "", "[]"},
      {"SortLoginedNodes", "", "[]"},
      {"GetConvFolderList", "{}", R"({"chatUnreadCount":0,"folders":[],"nodeId":""})"},
  };
  for (const auto& c : cases) {
    const Envelope env = Async(c.fn, c.params);
    EXPECT_EQ(env.code(), 0) << c.fn << " " << env.text;
    EXPECT_EQ(env.data(), c.data) << c.fn;
  }
  // A bad parameter text is refused by the body's strict decoding (an error line: the process must
  // still exit cleanly while the log shipper starts).
  EXPECT_EQ(Async("SortLoginedNodes", R"({"items":5})").code(), 50999);
  // The joined-space refresh needs a sign-in: refused by its guard, not as an unknown call.
  const Envelope joined = Async("NodeJoinedSpaceList", "{}");
  EXPECT_EQ(joined.code(), 50102) << joined.text;

  const std::string ctx = Context(corePtr_, "t-sync");
  EXPECT_EQ(lib_.CallSync("GetPersistentConnStatusSync", "", ctx.c_str()), "3");
  const auto cache = nlohmann::json::parse(lib_.CallSync("GetJoinedSpaceCache", "", ctx.c_str()), nullptr, false);
  ASSERT_TRUE(cache.is_object()) << cache;
  EXPECT_FALSE(cache.contains("error")) << cache;

  // The reordering announced the list to the host.
  auto event = sink.WaitFor("OnLoginedNodesChanged");
  ASSERT_TRUE(event) << "no OnLoginedNodesChanged reached the listener";
  EXPECT_EQ(event->value("data", ""), "[]");
}

}  // namespace
}  // namespace pc::hostsim
