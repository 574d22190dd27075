// The sample host: loads the core library with dlopen and walks the main road against the
// development node, as a desktop host does: configure a fresh base directory, start, listen, find
// the node, sign in with a password, wait for the long connection, send a text to the peer, see it
// delivered, receive the peer's reply with the list and unread updates, and sign out. Every call's
// answer and every event is printed on one line with secrets masked; any failure, and a road that
// does not finish within the time limit, ends the host with a clear message and a non-zero status.
//
// Usage: sample_host <libParlovaCore.so> --scenario <devnode scenario file> [--limit-seconds N]
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "core_library.h"
#include "demo_scenario.h"
#include "host_events.h"
#include "host_print.h"
#include "secret_mask.h"

namespace {

using sample_host::Event;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr int kDefaultLimitSeconds = 30;
constexpr const char* kUsage = "usage: sample_host <libParlovaCore.so> --scenario FILE [--limit-seconds N]\n";

struct Args {
  std::string library;
  std::string scenario;
  int limitSeconds = kDefaultLimitSeconds;
};

bool ParseArgs(int argc, char** argv, Args* out) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if ((a == "--scenario" || a == "--limit-seconds") && i + 1 < argc) {
      std::string v = argv[++i];
      if (a == "--scenario") {
        out->scenario = v;
      } else {
        char* end = nullptr;
        long n = std::strtol(v.c_str(), &end, 10);
        if (!end || *end != '\0' || n <= 0 || n > 3600) return false;
        out->limitSeconds = static_cast<int>(n);
      }
    } else if (out->library.empty() && !a.starts_with("--")) {
      out->library = a;
    } else {
      return false;
    }
  }
  return !out->library.empty() && !out->scenario.empty();
}

// Ends the host when the whole road has not finished in time, also when a call never returns.
void StartWatchdog(Clock::time_point deadline, int limitSeconds) {
  std::thread([deadline, limitSeconds] {
    std::mutex mu;
    std::condition_variable never;
    std::unique_lock lock(mu);
    never.wait_until(lock, deadline, [] { return false; });
    sample_host::Fail("the road did not finish within " + std::to_string(limitSeconds) + " s");
  }).detach();
}

std::string FreshBaseDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "parlova-sample-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) sample_host::Fail("cannot make a base directory in the temporary folder");
  return pattern;
}

std::string Context(const std::string& corePtr, const std::string& tId) {
  return Json{{"corePtr", corePtr}, {"tId", tId}}.dump();
}

Json ParseObject(const std::string& text) {
  Json j = Json::parse(text, nullptr, false);
  return j.is_object() ? j : Json::object();
}

void RequireOk(const sample_host::Answer& a, const std::string& what) {
  if (a.envelope.empty()) sample_host::Fail(what + ": no answer was delivered");
  if (a.code != 0) {
    sample_host::Fail(what + ": code " + std::to_string(a.code) + " " + a.strCode + " \"" + a.message + "\"");
  }
}

bool Named(const Event& e, const char* name) { return e.name == name; }

// The unread total an OnTotalUnreadCountChanged payload carries (a number, or an object holding it).
long long TotalUnreadOf(const std::string& data) {
  Json j = Json::parse(data, nullptr, false);
  if (j.is_number_integer()) return j.get<long long>();
  if (j.is_object()) {
    for (const char* key : {"totalUnreadCount", "total", "count"}) {
      if (j.contains(key) && j[key].is_number_integer()) return j[key].get<long long>();
    }
  }
  return -1;
}

// Whether a list payload holds a row of the conversation.
bool ListHasConversation(const std::string& data, const std::string& convId) {
  Json j = ParseObject(data);
  if (!j.contains("convList") || !j["convList"].is_array()) return false;
  for (const auto& item : j["convList"]) {
    if (item.is_object() && item.value("convId", std::string()) == convId) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace sample_host;
  Args args;
  if (!ParseArgs(argc, argv, &args)) {
    std::fprintf(stderr, "%s", kUsage);
    return 2;
  }
  const auto deadline = Clock::now() + std::chrono::seconds(args.limitSeconds);
  StartWatchdog(deadline, args.limitSeconds);
  auto setup = ReadDemoSetup(args.scenario);
  if (!setup) return 2;
  // The library keeps the listener and may deliver an event until the process ends, so the event
  // sink, and the mask it prints with, live as long as the process.
  SecretMask& mask = *new SecretMask();
  mask.Add(setup->password);

  void* handle = CoreLibrary::Open(args.library);
  if (handle == nullptr) return 1;
  CoreLibrary lib(handle, mask);
  HostEvents& events = *new HostEvents(mask, deadline);
  PrintLine("loaded " + args.library);

  // 1. The process configuration, in a base directory of its own.
  const std::string base = FreshBaseDir();
  PrintLine("base directory " + base);
  const Json cfg = {{"baseDir", base},      {"machId", "sample-host"}, {"appEnvType", 3},        {"appVer", "1.0.0"},
                    {"appBuildNum", "42"},  {"machPlat", "macOS"},     {"machName", "sample"},   {"machLocale", "en_US"},
                    {"netStat", 1},         {"productId", "sample"}};
  if (std::string err = lib.CallOwn("InitAppCfg", cfg.dump(), "demo-cfg"); !err.empty()) {
    Fail("InitAppCfg refused the configuration: " + mask.Apply(err));
  }

  // 2. A cold start: no saved sign-in yet, one core that is not signed in.
  const Json started = ParseObject(lib.CallOwn("InitSdk", R"({"loadType":0})", "demo-start"));
  const std::string corePtr = started.value("corePtr", std::string());
  if (!started.value("ok", false) || corePtr.empty()) Fail("InitSdk gave no core");

  // 3. The listener of the active core.
  if (std::string r = lib.SetListener(Context(corePtr, "demo-listen"), &HostEvents::Callback, &events);
      r != "connect done") {
    Fail("SetListener: " + r);
  }

  // 4. The node by its identifier: the node-search service gives its addresses.
  RequireOk(lib.CallAsync("SearchNodeById", Json{{"nodeId", setup->nodeId}}.dump(), Context(corePtr, "demo-search")),
            "node search for \"" + setup->nodeId + "\"");

  // 5. Password sign-in on that node.
  const size_t beforeSignIn = events.Count();
  const Json login = {{"taskId", "demo-login"}, {"email", setup->email}, {"password", setup->password}};
  auto signedIn = lib.CallAsync("AuthLoginByPassword", login.dump(), Context(corePtr, "demo-login"));
  RequireOk(signedIn, "password sign-in");
  if (ParseObject(signedIn.data).value("action", std::string()) != "LOGIN_SUCCESS") {
    Fail("password sign-in did not sign in: " + mask.Apply(signedIn.data));
  }

  // 6. The engine opens the long connection.
  events.WaitFor("OnConnectionConnected", beforeSignIn, [](const std::vector<Event>& es) {
    for (const auto& e : es) {
      if (Named(e, "OnConnectionConnected")) return true;
    }
    return false;
  });

  // 7. A text to the peer.
  const std::string msgId = "sample-" + std::to_string(getpid()) + "-" +
                            std::to_string(std::chrono::system_clock::now().time_since_epoch().count());
  const Json message = {{"msgId", msgId},         {"nodeId", setup->nodeId}, {"spaceId", "main"},
                        {"convId", setup->peerId}, {"convType", 100},        {"elemType", 1},
                        {"textElem", {{"text", "Hello from the sample host"}}}};
  const size_t beforeSend = events.Count();
  auto sent = lib.CallAsync("MsgSend", message.dump(), Context(corePtr, "demo-send"));
  RequireOk(sent, "MsgSend");
  if (ParseObject(sent.data).value("msgId", std::string()) != msgId) Fail("MsgSend answered another message id");

  // 8. The delivery: the message changes to status 2 (sent); status 3 means it failed.
  int finalStatus = 0;
  events.WaitFor("OnMessageChanged for the sent message", beforeSend, [&](const std::vector<Event>& es) {
    for (const auto& e : es) {
      if (!Named(e, "OnMessageChanged")) continue;
      Json m = ParseObject(e.data);
      if (m.value("msgId", std::string()) != msgId) continue;
      const int status = m.value("status", 0);
      if (status == 2 || status == 3) {
        finalStatus = status;
        return true;
      }
    }
    return false;
  });
  if (finalStatus != 2) Fail("the message was not delivered (status " + std::to_string(finalStatus) + ")");
  PrintLine("delivered: message " + msgId + " reached the node (status 2)");

  // 9. The peer's reply: the message, the conversation list row and the unread total.
  std::string replyText;
  events.WaitFor("OnMessageReceived from the peer", beforeSend, [&](const std::vector<Event>& es) {
    for (const auto& e : es) {
      if (!Named(e, "OnMessageReceived")) continue;
      Json m = ParseObject(e.data);
      if (m.value("convId", std::string()) != setup->peerId) continue;
      replyText = m.contains("textElem") && m["textElem"].is_object() ? m["textElem"].value("text", std::string()) : "";
      return true;
    }
    return false;
  });
  PrintLine("received: \"" + mask.Apply(replyText) + "\" from " + setup->peerId);
  events.WaitFor("OnFolderConvListChanged with the peer's conversation", beforeSend, [&](const std::vector<Event>& es) {
    bool replySeen = false;
    for (const auto& e : es) {
      if (Named(e, "OnMessageReceived")) replySeen = true;
      if (!Named(e, "OnFolderConvListChanged") || !ListHasConversation(e.data, setup->peerId)) continue;
      // A row that shows the reply: sent after the reply reached the host, or carrying its text.
      if (replySeen || (!replyText.empty() && e.data.find(replyText) != std::string::npos)) return true;
    }
    return false;
  });
  events.WaitFor("OnTotalUnreadCountChanged above 0", beforeSend, [](const std::vector<Event>& es) {
    for (const auto& e : es) {
      if (Named(e, "OnTotalUnreadCountChanged") && TotalUnreadOf(e.data) > 0) return true;
    }
    return false;
  });

  // 10. Sign out.
  auto out = lib.CallAsync("Logout", "{}", Context(corePtr, "demo-logout"));
  RequireOk(out, "Logout");
  if (!ParseObject(out.data).value("ok", false)) Fail("Logout did not answer ok");

  PrintLine("demo done: sent \"Hello from the sample host\" (delivered), received \"" + mask.Apply(replyText) +
            "\", signed out");
  std::error_code ignored;
  std::filesystem::remove_all(base, ignored);
  std::fflush(stdout);
  return 0;
}
