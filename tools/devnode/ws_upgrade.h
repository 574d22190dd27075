// The HTTP side of a long-connection attempt: the upgrade request as the node reads it and the
// answers it writes, accepting (with the clock headers a client reads its offset from) or refusing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tools/devnode/node_http.h"
#include "tools/devnode/wss_script.h"

namespace pc::devnode::ws {

// "GET /path?query HTTP/1.1" and its header lines, without the blank line ending them.
std::optional<NodeRequest> ParseUpgradeHead(std::string_view head);
// A GET asking for "Upgrade: websocket" with a "Sec-WebSocket-Key".
bool IsUpgradeRequest(const NodeRequest& req);
// The decoded value of a query key ("" when absent).
std::string QueryValue(const NodeRequest& req, std::string_view key);

// The 101 answer with the accept key and the clock headers as scripted: "cSendMs" echoes the
// query's, "sRecvMs"/"sSendMs" are the node's receive and send times.
std::string AcceptAnswer(const NodeRequest& req, HandshakeStep::Clock clock, int64_t recv_ms, int64_t send_ms);
// A refusal with a JSON content type, the body sent whole, and the connection closed after it.
std::string RefusalAnswer(int status, std::string_view body);

}  // namespace pc::devnode::ws
