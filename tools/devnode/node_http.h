// Requests and answers as the development node's route handlers see them.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pc::devnode {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Case-insensitive lookup of the first value.
std::optional<std::string> FindHeader(const HeaderList& headers, std::string_view name);

struct NodeRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::string path;
  std::string query;   // raw, without "?"
  HeaderList headers;
  std::string body;
  std::string client_subject;  // subject of the client certificate, when one was presented

  std::optional<std::string> Header(std::string_view name) const { return FindHeader(headers, name); }
  // Decoded query pairs in the order sent ("+" and %XX decoded).
  std::vector<std::pair<std::string, std::string>> QueryPairs() const;
};

struct NodeResponse {
  int status = 200;
  HeaderList headers;
  std::string body;
  std::chrono::milliseconds delay{0};  // wait this long before answering
  bool reset = false;                  // drop the connection with a TCP reset instead of answering

  static NodeResponse Json(int status, std::string body);
};

// "a+b%2F" → "a b/".
std::string FormDecode(std::string_view s);

}  // namespace pc::devnode
