// devnode: runs the development node until interrupted and prints its addresses as one JSON line.
//   devnode [--platform-port N] [--discovery-port N] [--pki-dir DIR]
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/devnode/dev_node.h"

namespace {

int ParsePort(const char* text) {
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (!end || *end != '\0' || v < 0 || v > 65535) return -1;
  return static_cast<int>(v);
}

}  // namespace

int main(int argc, char** argv) {
  pc::devnode::DevNodeOptions opts;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (i + 1 >= argc) {
      std::fprintf(stderr, "devnode: %s needs a value\n", a.c_str());
      return 2;
    }
    if (a == "--platform-port" || a == "--discovery-port") {
      int port = ParsePort(argv[++i]);
      if (port < 0) {
        std::fprintf(stderr, "devnode: bad port %s\n", argv[i]);
        return 2;
      }
      (a == "--platform-port" ? opts.platform_port : opts.discovery_port) = static_cast<unsigned short>(port);
    } else if (a == "--pki-dir") {
      opts.pki_dir = argv[++i];
    } else {
      std::fprintf(stderr, "usage: devnode [--platform-port N] [--discovery-port N] [--pki-dir DIR]\n");
      return 2;
    }
  }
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
  std::printf(
      "{\"platform\":\"%s\",\"discovery\":\"%s\",\"messaging\":\"%s\",\"wss\":\"%s\",\"nodeId\":\"%s\","
      "\"pkiDir\":\"%s\"}\n",
      node.platform().url().c_str(), node.discovery().url().c_str(), node.messaging().url().c_str(),
      node.wss().url().c_str(), opts.node_id.c_str(), opts.pki_dir.c_str());
  std::fflush(stdout);
  int sig = 0;
  sigwait(&set, &sig);
  node.Stop();
  return 0;
}
