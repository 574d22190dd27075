// One HTTPS listener on 127.0.0.1 (ephemeral port unless one is given): TLS from the given
// material, optionally requiring a client certificate of a given CA; each request is logged, may
// be refused by a guard, and is answered from a route table.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tools/devnode/node_http.h"
#include "tools/devnode/request_log.h"
#include "tools/devnode/route_table.h"

namespace pc::devnode {

struct ListenerConfig {
  std::string server_cert_pem;  // chain, leaf first
  std::string server_key_pem;
  std::string client_ca_pem;    // non-empty: a client certificate of this CA is required
  unsigned short port = 0;
  // Each accepted connection waits this long before the TLS handshake (a slow or distant server).
  std::chrono::milliseconds handshake_delay{0};
  // Runs before the route table; an answer here is sent instead (e.g. a failed signature check).
  std::function<std::optional<NodeResponse>(const NodeRequest&)> guard;
};

class Listener {
 public:
  explicit Listener(ListenerConfig config);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Binds and starts serving; false with `error` filled when it cannot.
  bool Start(std::string* error = nullptr);
  void Stop();

  unsigned short port() const;
  std::string url() const;  // "https://127.0.0.1:<port>"
  RouteTable& routes() { return routes_; }
  RequestLog& log() { return log_; }
  // The next n connections are dropped with a TCP reset right after they are accepted, before
  // the TLS handshake (a request that surely never reached the server).
  void ResetNextAccepts(int n);
  // Connections accepted so far.
  size_t AcceptedConnections() const;

 private:
  struct Impl;
  RouteTable routes_;
  RequestLog log_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace pc::devnode
