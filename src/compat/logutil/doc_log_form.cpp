#include "compat/logutil/doc_log_form.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

#include "compat/logutil/address_secrets.h"
#include "compat/logutil/log_form_writer.h"
#include "compat/logutil/sanitize.h"
#include "compat/logutil/text_mask.h"
#include "tools/jsonx/doc.h"

namespace pc::logutil {
namespace {

// How a key reaches the log form: as it stands (`plain`), masked with its value (`sensitive`),
// or only through the decoding path (`decode`), whose form files it under what masking and the
// cut make of it.
enum class KeyForm { plain, sensitive, decode };

struct Member {
  std::string_view key;
  jsonx::Val value;
  KeyForm form;
};

KeyForm KeyFormOf(const jsonx::Val& key) {
  if (key.raw().find('\\') != std::string_view::npos) return KeyForm::decode;
  const std::string_view k = key.raw().substr(1, key.raw().size() - 2);
  if (k.size() > kMaxPayloadLogBytes) return KeyForm::decode;
  if (isSensitiveKey(k)) return KeyForm::sensitive;
  return !HoldsAddress(k) && !MentionsSensitiveKey(k) ? KeyForm::plain : KeyForm::decode;
}

template <class N>
bool WriteInteger(LogFormWriter& w, std::string_view raw) {
  N value{};
  const auto r = std::from_chars(raw.data(), raw.data() + raw.size(), value);
  if (r.ec != std::errc() || r.ptr != raw.data() + raw.size()) return false;
  if constexpr (std::is_signed_v<N>) {
    w.Int(value);
  } else {
    w.Uint(value);
  }
  return true;
}

// False for a number the decoder refuses (one beyond the range of floating point).
bool WriteNumber(LogFormWriter& w, std::string_view raw) {
  if (raw.find_first_of(".eE") == std::string_view::npos) {
    // Integers the decoder holds exactly; wider ones it reads as floating point, as below.
    if (raw.front() == '-' ? WriteInteger<int64_t>(w, raw) : WriteInteger<uint64_t>(w, raw)) return true;
  }
  const auto value = nlohmann::json::parse(raw, nullptr, false);
  if (value.is_discarded()) return false;
  w.Json(value);
  return true;
}

class DocWalker {
 public:
  explicit DocWalker(LogFormWriter& w) : w_(w) {}

  bool Write(const jsonx::Val& v) {
    switch (v.kind()) {
      case jsonx::Kind::Null: w_.Json(nlohmann::json()); return true;
      case jsonx::Kind::False: w_.Bool(false); return true;
      case jsonx::Kind::True: w_.Bool(true); return true;
      case jsonx::Kind::Number: return WriteNumber(w_, v.raw());
      case jsonx::Kind::String: w_.String(v.StrView(buf_)); return true;
      case jsonx::Kind::Array: return WriteArray(v);
      case jsonx::Kind::Object: return WriteObject(v);
    }
    return false;
  }

 private:
  bool WriteArray(const jsonx::Val& v) {
    w_.BeginArray();
    bool ok = true;
    v.ForEachElem([&](jsonx::Val e) {
      if (ok && !w_.Full()) ok = Write(e);
    });
    w_.EndArray();
    return ok;
  }

  bool WriteObject(const jsonx::Val& v) {
    std::vector<Member> members;
    bool ok = true;
    v.ForEachMember([&](jsonx::Val k, jsonx::Val value) {
      if (!ok) return;
      const KeyForm form = KeyFormOf(k);
      ok = form != KeyForm::decode;
      members.push_back({k.raw().substr(1, k.raw().size() - 2), value, form});
    });
    if (!ok) return false;
    std::ranges::sort(members, {}, &Member::key);
    const auto twice = std::ranges::adjacent_find(members, {}, &Member::key);
    if (twice != members.end()) return false;
    w_.BeginObject();
    for (const Member& m : members) {
      if (w_.Full()) break;
      // The checks that chose the form need not run again in the writer.
      if (m.form == KeyForm::plain) {
        w_.PlainKey(m.key);
      } else {
        w_.Key(m.key);
      }
      if (!Write(m.value)) return false;
    }
    w_.EndObject();
    return true;
  }

  LogFormWriter& w_;
  std::string buf_;
};

}  // namespace

std::optional<std::string> DocLogForm(std::string_view text) {
  jsonx::Doc doc;
  if (doc.Parse(text)) return std::nullopt;
  LogFormWriter w;
  if (!DocWalker(w).Write(doc.root())) return std::nullopt;
  return w.Take();
}

}  // namespace pc::logutil
