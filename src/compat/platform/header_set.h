// HTTP request headers keyed by canonical name ("pid" and "PID" are both the header Pid).
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace pc::platform {

// First letter and every letter after "-" upper case, the rest lower case. A name holding a byte
// that is not valid in a header name is returned unchanged.
std::string CanonicalHeaderKey(std::string_view name);

class Header {
 public:
  // Replaces any earlier value. CR, LF and NUL in the value become blanks: no value can add a
  // header line of its own.
  void Set(std::string_view name, std::string_view value);
  std::string Get(std::string_view name) const;
  bool Has(std::string_view name) const;
  void Del(std::string_view name);
  const std::map<std::string, std::string>& entries() const { return m_; }

 private:
  std::map<std::string, std::string> m_;
};

}  // namespace pc::platform
