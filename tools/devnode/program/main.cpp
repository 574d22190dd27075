// devnode: runs the development node until interrupted and prints its addresses (the log stores of
// the cloud log service included) as one JSON line.
//   devnode [--platform-port N] [--discovery-port N] [--messaging-port N] [--wss-port N]
//           [--objects-port N] [--pki-dir DIR] [--scenario FILE]
// The line holds no token: a scenario's tokens stay in the file the caller wrote.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "tools/devnode/dev_node.h"
#include "tools/devnode/scenario.h"

namespace {

constexpr const char* kUsage =
    "usage: devnode [--platform-port N] [--discovery-port N] [--messaging-port N] [--wss-port N] "
    "[--objects-port N] [--pki-dir DIR] [--scenario FILE]\n";

// The whole text has to be a decimal number from 0 to 65535. strtol stops at the first character
// it can't use, so "80x" leaves end on the x and gives -1, and "70000" fails the range test. A
// valid port is never negative, so -1 can stand for failure.
int ParsePort(const char* text) {
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (!end || *end != '\0' || v < 0 || v > 65535) return -1;
  return static_cast<int>(v);
}

}  // namespace

int main(int argc, char** argv) {
  pc::devnode::DevNodeOptions opts;
  std::string scenario_path;
  // The values point into opts, so a parsed port lands straight in the options; a port not named
  // on the command line keeps its default there.
  const std::map<std::string, unsigned short*> ports = {{"--platform-port", &opts.platform_port},
                                                        {"--discovery-port", &opts.discovery_port},
                                                        {"--messaging-port", &opts.messaging_port},
                                                        {"--wss-port", &opts.wss_port},
                                                        {"--objects-port", &opts.objects_port}};
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Every option takes a value, so this test comes before the name is looked up. Each branch
    // below then reads the value with ++i, and the loop's own ++i moves on to the next option.
    if (i + 1 >= argc) {
      std::fprintf(stderr, "devnode: %s needs a value\n%s", a.c_str(), kUsage);
      return 2;
    }
    if (auto p = ports.find(a); p != ports.end()) {
      int port = ParsePort(argv[++i]);
      if (port < 0) {
        std::fprintf(stderr, "devnode: bad port %s\n", argv[i]);
        return 2;
      }
      *p->second = static_cast<unsigned short>(port);
    } else if (a == "--pki-dir") {
      opts.pki_dir = argv[++i];
    } else if (a == "--scenario") {
      scenario_path = argv[++i];
    } else {
      std::fprintf(stderr, "%s", kUsage);
      return 2;
    }
  }
  pc::devnode::Scenario scenario;
  // Loaded before the node is built, because the scenario's nodeId replaces the one in opts, which
  // the constructor receives.
  if (!scenario_path.empty()) {
    auto loaded = pc::devnode::LoadScenario(scenario_path);
    if (!loaded) {
      std::fprintf(stderr, "devnode: %s\n", loaded.error().c_str());
      return 2;
    }
    scenario = std::move(*loaded);
    if (!scenario.nodeId.empty()) opts.node_id = scenario.nodeId;
  }
  // sigwait below needs both signals blocked. In a thread that left them unblocked, their default
  // action would end the process before Stop runs.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);  // listener threads inherit the mask

  pc::devnode::DevNode node(opts);
  std::string err;
  if (!node.Start(&err)) {
    std::fprintf(stderr, "devnode: %s\n", err.c_str());
    return 1;
  }
  // Exit code 2 marks bad input, whether options or scenario, and 1 a node that did not start.
  if (auto applied = pc::devnode::ApplyScenario(node, scenario); !applied) {
    std::fprintf(stderr, "devnode: %s\n", applied.error().c_str());
    return 2;
  }
  nlohmann::ordered_json log_stores = nlohmann::ordered_json::array();
  for (const auto& store : node.log_stores()) log_stores.push_back(store->url());
  nlohmann::ordered_json line = {{"platform", node.platform().url()},   {"discovery", node.discovery().url()},
                                 {"messaging", node.messaging().url()}, {"wss", node.wss().url()},
                                 {"logStores", log_stores},             {"objects", node.objects().url()},
                                 {"nodeId", opts.node_id},
                                 {"pkiDir", opts.pki_dir}};
  std::printf("%s\n", line.dump().c_str());
  // stdout is fully buffered when it is a pipe, so without the flush a waiting parent process
  // would not see the line while main sits in sigwait.
  std::fflush(stdout);

  // The scenario's pushes go to the first long connection that opens.
  std::atomic<bool> stopping{false};
  // Waits in slices of 500 ms so that it notices stopping even if no connection opens.
  std::thread pusher([&] {
    if (scenario.pushes.empty()) return;
    while (!stopping) {
      if (node.wss().log().WaitForEvents(pc::devnode::WssEvent::Upgraded, 1, std::chrono::milliseconds(500))) {
        if (!pc::devnode::SchedulePushes(node, scenario)) std::fprintf(stderr, "devnode: pushes not sent\n");
        return;
      }
    }
  });
  int sig = 0;
  sigwait(&set, &sig);
  // Set before the join, or a pusher still waiting for a connection would loop forever. The join
  // comes before Stop because the thread uses node and other locals by reference.
  stopping = true;
  pusher.join();
  node.Stop();
  return 0;
}
