/*
 * Turns field values into views and writes a line from them, as one JSON object or as key="value"
 * text. Format is the entry point for a stored Entry: it makes views of the map and hands them to
 * the virtual FormatTo, which appends to the caller's buffer. The views own nothing, so the map,
 * texts and JSON values behind them must stay unchanged until the line is written; ToFields makes
 * owned copies for longer use. Lists and objects go on to AppendJSON or AppendVText.
 */
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "vylog/formatter.h"
#include "vylog/json_plain.h"
#include "vylog/key_order.h"

namespace pc::vylog {
namespace {

template <class T>
void AppendDecimal(std::string& out, T v) {
  // The longest 64-bit integers take 20 characters, sign included, so to_chars always has room and
  // its error code needs no check.
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

errs::Error AppendJSONValue(std::string& out, const FieldValue& v) {
  using K = FieldValue::Kind;
  switch (v.kind) {
    case K::Text: AppendJSONString(out, v.text); return nullptr;
    case K::Int: AppendDecimal(out, v.i); return nullptr;
    case K::Uint: AppendDecimal(out, v.u); return nullptr;
    case K::Bool: out += v.i ? "true" : "false"; return nullptr;
    case K::Null: out += "null"; return nullptr;
    case K::Float:
      // JSON has no NaN or infinity, so one such field fails the whole line.
      if (!std::isfinite(v.d)) return errs::New("json: unsupported value", {"value", fmt::format("{}", v.d)});
      fmt::format_to(std::back_inserter(out), "{}", v.d);
      return nullptr;
    case K::Json: return AppendJSON(out, *v.json);
  }
  return nullptr;
}

// Unlike the JSON form this cannot report an error: a non-finite number is printed as fmt writes
// it, such as "nan" or "inf".
void AppendVTextValue(std::string& out, const FieldValue& v) {
  using K = FieldValue::Kind;
  switch (v.kind) {
    case K::Text: out += v.text; return;
    case K::Int: AppendDecimal(out, v.i); return;
    case K::Uint: AppendDecimal(out, v.u); return;
    case K::Bool: out += v.i ? "true" : "false"; return;
    case K::Null: out += "<nil>"; return;
    case K::Float: fmt::format_to(std::back_inserter(out), "{}", v.d); return;
    case K::Json: AppendVText(out, *v.json); return;
  }
}

// The time of a line as a JSON string: the default layout needs no escapes.
void AppendJSONTime(std::string& out, TimePoint time, const std::string& layout) {
  if (layout.empty()) {
    out += '"';
    AppendLogTime(out, time);
    out += '"';
    return;
  }
  // A custom layout may hold quotes or other bytes that need escaping, so the time is printed
  // aside first.
  std::string text;
  AppendLogTime(text, time, layout);
  AppendJSONString(out, text);
}

// A key and its colon. Keys are nearly always plain ASCII names, written as they are in one copy.
void AppendJSONKey(std::string& out, std::string_view k) {
  if (JSONPlainHead(k) == k.size()) return AppendFramed(out, "\"", k, "\":");
  AppendJSONString(out, k);
  out += ':';
}

}  // namespace

FieldValue FieldValue::Of(const nlohmann::json& j) {
  using T = nlohmann::json::value_t;
  switch (j.type()) {
    case T::string: return Text(j.get_ref<const std::string&>());
    case T::number_integer: return Int(j.get<int64_t>());
    // These positional initialisers follow the member order text, i, u, d, json; reordering the
    // members of FieldValue would put values in the wrong slot.
    case T::number_unsigned: return {Kind::Uint, {}, 0, j.get<uint64_t>()};
    case T::number_float: return {Kind::Float, {}, 0, 0, j.get<double>()};
    case T::boolean: return {Kind::Bool, {}, j.get<bool>() ? 1 : 0};
    case T::null: return {};
    // Arrays, objects, binary and discarded values are kept by address, so `j` must outlive the
    // view.
    default: return {Kind::Json, {}, 0, 0, 0, &j};
  }
}

void AppendFieldViews(std::vector<Field>& out, const Fields& fields) {
  for (const auto& [k, v] : fields) out.push_back({k, FieldValue::Of(v)});
}

Fields ToFields(std::span<const Field> fields) {
  using K = FieldValue::Kind;
  Fields out;
  for (const auto& [k, v] : fields) {
    nlohmann::json j;
    switch (v.kind) {
      case K::Text: j = std::string(v.text); break;
      case K::Int: j = v.i; break;
      case K::Uint: j = v.u; break;
      case K::Float: j = v.d; break;
      case K::Bool: j = v.i != 0; break;
      case K::Null: break;
      case K::Json: j = *v.json; break;
    }
    // If a key occurs twice in the views, the later value wins.
    out.insert_or_assign(std::string(k), std::move(j));
  }
  return out;
}

std::expected<std::string, errs::Error> Formatter::Format(const Entry& entry) const {
  std::vector<Field> fields;
  fields.reserve(entry.fields.size());
  AppendFieldViews(fields, entry.fields);
  std::string out;
  // A rough size that only saves regrowth; a longer line still fits.
  out.reserve(128 + entry.Message.size() + 32 * fields.size());
  if (auto err = FormatTo(out, LineView{entry.Time, entry.level, entry.Message, fields})) return std::unexpected(err);
  return out;
}

errs::Error JSONFormatter::FormatTo(std::string& out, const LineView& line) const {
  // The built-in keys in byte order; a field of the same name replaces the built-in value.
  enum Builtin { kLvl, kMsg, kTime, kBuiltins };
  // The order must match the enum and stay ascending, since the merge below indexes it and relies
  // on it.
  static constexpr std::array<std::string_view, kBuiltins> kKeys{"lvl", "msg", "time"};
  out += '{';
  bool first = true;
  auto key = [&](std::string_view k) {
    if (!first) out += ',';
    first = false;
    AppendJSONKey(out, k);
  };
  auto builtin = [&](size_t b) {
    key(kKeys[b]);
    switch (b) {
      case kLvl: AppendJSONString(out, LevelString(line.level)); break;
      case kMsg: AppendJSONString(out, line.message); break;
      default: AppendJSONTime(out, line.time, TimestampFormat); break;
    }
  };
  // Merge walk of two sorted sequences: the fields and the built-ins.
  size_t b = 0;
  // Fields app, msg, zone come out as app, lvl, msg, time, zone: app sorts before lvl, msg first
  // lets lvl out and then takes the built-in's place, and zone lets time out. Unsorted fields
  // would break this: zone followed by msg would write msg twice.
  for (const auto& [k, v] : line.fields) {
    if (k.empty()) continue;
    for (; b < kBuiltins && !KeyLess(k, kKeys[b]); ++b) {
      if (kKeys[b] != k) builtin(b);  // else replaced by the field
    }
    key(k);
    if (auto err = AppendJSONValue(out, v)) return err;
  }
  // Writes the built-ins that sort after the last field; with no fields, that is all three.
  for (; b < kBuiltins; ++b) builtin(b);
  out += "}\n";
  return nullptr;
}

errs::Error TextFormatter::FormatTo(std::string& out, const LineView& line) const {
  out += "time=\"";
  AppendLogTime(out, line.time, TimestampFormat);
  out += "\" lvl=";
  out += LevelString(line.level);
  const FieldValue* tid = nullptr;
  for (const auto& [k, v] : line.fields) {
    // The tid is only remembered here, so that it lands at its fixed place before the message
    // wherever it sorts.
    if (k == "tid") tid = &v;
    // A field named msg is dropped, so the line's own message stands, whereas in JSON the field
    // replaces it. Fields named time or lvl are written in addition to the built-in ones.
    if (k == "msg" || k == "tid") continue;
    out += ' ';
    out += k;
    out += "=\"";
    AppendVTextValue(out, v);
    out += '"';
  }
  out += " tid=\"";
  // A tid field holding null reads the same as a missing one.
  if (tid) AppendVTextValue(out, *tid);
  else out += "<nil>";
  out += "\" msg=\"";
  out += line.message;
  out += "\"\n";
  return nullptr;
}

}  // namespace pc::vylog
