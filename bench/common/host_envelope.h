// The envelope a floor hands to the host's callback, built as the library builds its events and
// answers: code 0, an empty strCode, the event's name as message and its JSON as data. The text is
// allocated with malloc because the host frees what it is given.
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "tools/jsonx/writer.h"

namespace pc_bench {

inline char* HostEnvelope(std::string_view event, const std::string& data) {
  pc::jsonx::Writer w;
  w.BeginObject();
  w.Key("code"), w.Int(0);
  w.Key("strCode"), w.String("");
  w.Key("message"), w.String(event);
  w.Key("data"), w.String(data);
  w.EndObject();
  const std::string& text = w.str();
  char* out = static_cast<char*>(std::malloc(text.size() + 1));
  std::memcpy(out, text.c_str(), text.size() + 1);
  return out;
}

}  // namespace pc_bench
