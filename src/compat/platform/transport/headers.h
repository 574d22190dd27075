// HTTP header sets with case-insensitive names written in canonical form ("pid" → "Pid",
// "x-app-version" → "X-App-Version").
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pc::transport {

std::string CanonicalHeaderName(std::string_view name);

class Headers {
 public:
  // Replaces any earlier value of the same name.
  void Set(std::string_view name, std::string_view value);
  // Appends another value (response headers may repeat).
  void Add(std::string_view name, std::string_view value);
  void Del(std::string_view name);
  // The first value of the name.
  std::optional<std::string> Get(std::string_view name) const;
  bool Has(std::string_view name) const { return Get(name).has_value(); }
  const std::vector<std::pair<std::string, std::string>>& entries() const { return entries_; }

 private:
  std::vector<std::pair<std::string, std::string>> entries_;
};

// Extra headers a caller adds to one platform call (Part of the identity: "tid", "atk").
using ExtraHeaders = std::map<std::string, std::string, std::less<>>;

}  // namespace pc::transport
