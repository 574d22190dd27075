/*
 * Turns the text of an upgrade request into a NodeRequest and builds the text of the answer to it.
 * ParseUpgradeHead comes first; IsUpgradeRequest and QueryValue then read its result, and
 * AcceptAnswer or RefusalAnswer writes the reply. The functions keep no state and do no I/O, so
 * sending the bytes and closing the connection are left to the caller.
 */
#include "tools/devnode/ws_upgrade.h"

#include <cctype>
#include <charconv>

#include "tools/devnode/ws_wire.h"

namespace pc::devnode::ws {
namespace {

const char* ReasonPhrase(int status) {
  switch (status) {
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    default:
      return "Refused";
  }
}

std::string_view TrimBlanks(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  return v;
}

// Only the header's value is lowercased, so the token must be given in lowercase. It is matched as
// a substring, which also finds it inside a list of values.
bool HeaderHasToken(const NodeRequest& req, std::string_view name, std::string_view token) {
  auto v = req.Header(name);
  if (!v) return false;
  std::string lower;
  // The cast to unsigned char is needed because tolower is undefined for negative values, which a
  // plain char can hold.
  for (char c : *v) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower.find(token) != std::string::npos;
}

std::string ClockHeaders(const std::string& echo, const std::string& recv, const std::string& send) {
  return "cSendMs: " + echo + "\r\nsRecvMs: " + recv + "\r\nsSendMs: " + send + "\r\n";
}

}  // namespace

std::optional<NodeRequest> ParseUpgradeHead(std::string_view head) {
  NodeRequest req;
  size_t eol = head.find("\r\n");
  std::string_view line = head.substr(0, eol);
  size_t sp1 = line.find(' ');
  size_t sp2 = line.rfind(' ');
  // The target lies between the first and the last space. In "GET /ws?a=1 HTTP/1.1" these are at 3
  // and 11, which gives the 7 characters "/ws?a=1", split below into path "/ws" and query "a=1". A
  // line with fewer than two spaces is rejected.
  if (sp1 == std::string_view::npos || sp2 == sp1) return std::nullopt;
  req.method = std::string(line.substr(0, sp1));
  req.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
  size_t q = req.target.find('?');
  req.path = req.target.substr(0, q);
  if (q != std::string::npos) req.query = req.target.substr(q + 1);
  while (eol != std::string_view::npos) {
    size_t start = eol + 2;
    eol = head.find("\r\n", start);
    std::string_view h = head.substr(start, eol == std::string_view::npos ? std::string_view::npos : eol - start);
    // Skips an empty line, such as the one left when the head still ends in CRLF; the loop then
    // ends because no further line break is found.
    if (h.empty()) continue;
    size_t colon = h.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    req.headers.emplace_back(std::string(h.substr(0, colon)), std::string(TrimBlanks(h.substr(colon + 1))));
  }
  return req;
}

bool IsUpgradeRequest(const NodeRequest& req) {
  return req.method == "GET" && HeaderHasToken(req, "Upgrade", "websocket") && req.Header("Sec-WebSocket-Key");
}

std::string QueryValue(const NodeRequest& req, std::string_view key) {
  // The first match wins when a key is repeated. An absent key and one with an empty value look
  // the same to the caller.
  for (const auto& [k, v] : req.QueryPairs()) {
    if (k == key) return v;
  }
  return {};
}

std::string AcceptAnswer(const NodeRequest& req, HandshakeStep::Clock clock, int64_t recv_ms, int64_t send_ms) {
  std::string head =
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
      AcceptKey(req.Header("Sec-WebSocket-Key").value_or("")) + "\r\n";
  const std::string echo = QueryValue(req, "cSendMs");
  const std::string recv = std::to_string(recv_ms), send = std::to_string(send_ms);
  switch (clock) {
    case HandshakeStep::Clock::Exact:
      head += ClockHeaders(echo, recv, send);
      break;
    case HandshakeStep::Clock::Missing:
      break;
    case HandshakeStep::Clock::NotNumeric:
      // The echo stays right here, so only the two node times are unreadable.
      head += ClockHeaders(echo, "soon", "later");
      break;
    case HandshakeStep::Clock::WrongEcho: {
      int64_t v = 0;
      auto [p, ec] = std::from_chars(echo.data(), echo.data() + echo.size(), v);
      // A fully numeric echo is raised by one, "1000" to "1001"; other text gets a "1" appended,
      // "abc" to "abc1" and an empty echo to "1". Either way it differs from what the client sent.
      head += ClockHeaders(ec == std::errc() && p == echo.data() + echo.size() ? std::to_string(v + 1) : echo + "1",
                           recv, send);
      break;
    }
  }
  // The head already ends in CRLF, so this one makes the blank line that closes the headers.
  return head + "\r\n";
}

std::string RefusalAnswer(int status, std::string_view body) {
  return "HTTP/1.1 " + std::to_string(status) + " " + ReasonPhrase(status) +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + std::string(body);
}

}  // namespace pc::devnode::ws
