#include "compat/logutil/log_form_writer.h"

#include <algorithm>
#include <charconv>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "compat/logutil/address_secrets.h"
#include "compat/logutil/sanitize.h"
#include "compat/logutil/text_mask.h"
#include "tools/jsonx/utf8.h"
#include "vylog/formatter.h"

namespace pc::logutil {
namespace {

// The bounded decode keeps one byte more of a string than the form can show.
constexpr size_t kMaxKeptStringBytes = kMaxPayloadLogBytes + 1;

// ASCII needs no repair: only bytes at or above 0x80 change in it.
bool IsAscii(std::string_view s) {
  return std::ranges::all_of(s, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// A kept string of the decoded form: cut as the bounded decode cuts it, its embedded pairs masked.
// Most strings need none of that and are used where they stand; `buf` holds the others.
std::string_view KeptString(std::string_view s, std::string& buf) {
  if (!IsAscii(s)) {
    buf = jsonx::utf8::Repaired(s);
    s = buf;
  }
  if (s.size() > kMaxKeptStringBytes) s = s.substr(0, kMaxKeptStringBytes);
  if (!HoldsAddress(s) && !MentionsSensitiveKey(s)) return s;
  std::string kept(s);
  MaskEmbeddedPairs(kept);
  buf = std::move(kept);
  return buf;
}

template <class N>
void AppendNumber(std::string& out, N value) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof(buf), value);
  out.append(buf, r.ptr);
}

}  // namespace

bool LogFormWriter::Full() const { return out_.size() > kMaxPayloadLogBytes; }

bool LogFormWriter::BeginValue() {
  if (skipped_ > 0) return false;
  if (masked_) {
    masked_ = false;
    return false;
  }
  if (Full()) return false;
  if (!levels_.empty() && levels_.back().array) {
    if (!levels_.back().first) out_ += ',';
    levels_.back().first = false;
  }
  return true;
}

void LogFormWriter::BeginArray() {
  if (!BeginValue()) {
    ++skipped_;
    return;
  }
  out_ += '[';
  levels_.push_back({true, true});
}

void LogFormWriter::BeginObject() {
  if (!BeginValue()) {
    ++skipped_;
    return;
  }
  out_ += '{';
  levels_.push_back({false, true});
}

void LogFormWriter::EndArray() {
  if (skipped_ > 0) {
    --skipped_;
    return;
  }
  levels_.pop_back();
  if (!Full()) out_ += ']';
}

void LogFormWriter::EndObject() {
  if (skipped_ > 0) {
    --skipped_;
    return;
  }
  levels_.pop_back();
  if (!Full()) out_ += '}';
}

bool LogFormWriter::BeginKey() {
  if (skipped_ > 0 || Full()) return false;
  Level& level = levels_.back();
  if (!level.first) out_ += ',';
  level.first = false;
  return true;
}

void LogFormWriter::PlainKey(std::string_view key) {
  if (!IsAscii(key)) return Key(key);
  if (!BeginKey()) return;
  vylog::AppendJSONString(out_, key);
  out_ += ':';
}

void LogFormWriter::Key(std::string_view key) {
  if (!BeginKey()) return;
  std::string buf;
  if (isSensitiveKey(key)) {
    // Repairing never turns a key sensitive or not: only bytes at or above 0x80 change.
    const std::string decoded = jsonx::utf8::Repaired(key);
    vylog::AppendJSONString(out_, std::string_view(decoded).substr(0, kMaxKeptStringBytes));
    out_ += ':';
    vylog::AppendJSONString(out_, kMask);
    masked_ = true;
    return;
  }
  vylog::AppendJSONString(out_, KeptString(key, buf));
  out_ += ':';
}

void LogFormWriter::String(std::string_view value) {
  if (!BeginValue()) return;
  std::string buf;
  vylog::AppendJSONString(out_, KeptString(value, buf));
}

void LogFormWriter::Int(int64_t value) {
  if (BeginValue()) AppendNumber(out_, value);
}

void LogFormWriter::Uint(uint64_t value) {
  if (BeginValue()) AppendNumber(out_, value);
}

void LogFormWriter::Bool(bool value) {
  if (BeginValue()) out_ += value ? "true" : "false";
}

void LogFormWriter::Json(const nlohmann::json& value) {
  using T = nlohmann::json::value_t;
  switch (value.type()) {
    case T::boolean: Bool(value.get<bool>()); return;
    case T::number_integer: Int(value.get<int64_t>()); return;
    case T::number_unsigned: Uint(value.get<uint64_t>()); return;
    case T::string: String(value.get_ref<const std::string&>()); return;
    case T::array:
      BeginArray();
      for (const auto& e : value) Json(e);
      EndArray();
      return;
    case T::object:
      BeginObject();
      for (const auto& [k, e] : value.items()) {
        Key(k);
        Json(e);
      }
      EndObject();
      return;
    default:
      // Null and the rest: what a decoded body's log form shows for them.
      if (BeginValue()) vylog::AppendJSON(out_, value);
      return;
  }
}

void LogFormWriter::Json(const nlohmann::ordered_json& value) {
  using T = nlohmann::ordered_json::value_t;
  switch (value.type()) {
    case T::array:
      BeginArray();
      for (const auto& e : value) {
        if (Full()) break;
        Json(e);
      }
      EndArray();
      return;
    case T::object: {
      std::vector<const std::pair<const std::string, nlohmann::ordered_json>*> members;
      members.reserve(value.size());
      for (const auto& member : value.get_ref<const nlohmann::ordered_json::object_t&>()) members.push_back(&member);
      std::ranges::sort(members, {}, [](const auto* m) -> const std::string& { return m->first; });
      BeginObject();
      for (const auto* m : members) {
        Key(m->first);
        Json(m->second);
      }
      EndObject();
      return;
    }
    default:
      // Scalars hold no order: written as their decoded form is.
      Json(nlohmann::json(value));
      return;
  }
}

std::string LogFormWriter::Take() { return CutPayload(std::move(out_)); }

}  // namespace pc::logutil
