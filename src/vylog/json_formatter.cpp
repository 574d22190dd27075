#include <array>

#include "vylog/formatter.h"

namespace pc::vylog {

std::expected<std::string, errs::Error> JSONFormatter::Format(const Entry& entry) const {
  const std::string time_text = formatLogTime(entry.Time, TimestampFormat);
  // The built-in keys in byte order; a field of the same name replaces the built-in value.
  const std::array<std::pair<std::string_view, std::string_view>, 3> builtins{{
      {"lvl", LevelString(entry.level)},
      {"msg", entry.Message},
      {"time", time_text},
  }};
  std::string out;
  out.reserve(128 + entry.Message.size() + 32 * entry.fields.size());
  out += '{';
  bool first = true;
  auto key = [&](std::string_view k) {
    if (!first) out += ',';
    first = false;
    AppendJSONString(out, k);
    out += ':';
  };
  // Merge walk of two sorted sequences: the fields and the built-ins.
  size_t b = 0;
  auto emit_builtins_up_to = [&](const std::string* field_key) {
    for (; b < builtins.size() && (!field_key || builtins[b].first <= *field_key); ++b) {
      if (field_key && builtins[b].first == *field_key) continue;  // replaced by the field
      key(builtins[b].first);
      AppendJSONString(out, builtins[b].second);
    }
  };
  for (const auto& [k, v] : entry.fields) {
    if (k.empty()) continue;
    emit_builtins_up_to(&k);
    key(k);
    if (auto err = AppendJSON(out, v)) return std::unexpected(err);
  }
  emit_builtins_up_to(nullptr);
  out += "}\n";
  return out;
}

std::expected<std::string, errs::Error> TextFormatter::Format(const Entry& entry) const {
  std::string out;
  out.reserve(128 + entry.Message.size() + 32 * entry.fields.size());
  out += "time=\"";
  out += formatLogTime(entry.Time, TimestampFormat);
  out += "\" lvl=";
  out += LevelString(entry.level);
  for (const auto& [k, v] : entry.fields) {
    if (k == "msg" || k == "tid") continue;
    out += ' ';
    out += k;
    out += "=\"";
    AppendVText(out, v);
    out += '"';
  }
  out += " tid=\"";
  if (auto it = entry.fields.find("tid"); it != entry.fields.end()) AppendVText(out, it->second);
  else out += "<nil>";
  out += "\" msg=\"";
  out += entry.Message;
  out += "\"\n";
  return out;
}

}  // namespace pc::vylog
