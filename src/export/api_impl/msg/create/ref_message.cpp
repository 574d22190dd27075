/*
 * Reads a quoted message from whatever form the host sent and attaches it to a text element.
 * Parsing first removes layers of JSON text, then tries the full record, then the slim one, and
 * repeats both on a copy without nulls. Each reading must yield a body, so an empty object gives
 * no quote.
 */
#include "export/api_impl/msg/create/ref_message.h"

#include <utility>

#include "tools/jsonx/jsonx.h"
#include "tools/text/text.h"

namespace pc::api_impl::msg_create {
namespace {

// A JSON text holding JSON is unwrapped at most this often before the quote is given up.
constexpr int kMaxTextUnwraps = 4;

// A record that reads without error but has no body is given up as well, which lets the slim
// reading have its turn.
std::optional<vymodel::Message> readFull(std::string_view json) {
  vymodel::Message m;
  if (jsonx::Read(json, m)) return std::nullopt;
  if (!refMessageHasBody(m)) return std::nullopt;
  return m;
}

// Only the members a quote shows; a member missing or of the wrong type is skipped.
std::optional<vymodel::Message> readSlim(std::string_view json) {
  jsonx::Doc doc;
  if (doc.Parse(json) || doc.root().kind() != jsonx::Kind::Object) return std::nullopt;
  vymodel::Message m;
  doc.root().ForEachMember([&](jsonx::Val key, jsonx::Val value) {
    const std::string k = key.Str();
    // Fresh for each member, so an error recorded for one does not discard those after it.
    jsonx::Ctx ctx;
    if (k == "msgId" || k == "nickName" || k == "sender") {
      std::string v;
      if (!jsonx::ReadVal(value, v, ctx) || ctx.first()) return;
      if (k == "msgId") m.msgId = std::move(v);
      else if (k == "nickName") m.nickName = std::move(v);
      else m.sender = std::move(v);
    } else if (k == "elemType") {
      int16_t v = 0;
      if (jsonx::ReadVal(value, v, ctx) && !ctx.first()) m.elemType = v;
    } else if (k == "textElem") {
      if (value.kind() != jsonx::Kind::Object) return;
      // Read into a temporary first: a text element that fails halfway leaves none in the message
      // rather than a partial one.
      vymodel::TextElem t;
      if (jsonx::ReadVal(value, t, ctx) && !ctx.first()) m.textElem = std::move(t);
    }
  });
  if (!refMessageHasBody(m)) return std::nullopt;
  return m;
}

std::optional<vymodel::Message> readEither(std::string_view json) {
  if (auto full = readFull(json)) return full;
  return readSlim(json);
}

// Writes `v` without nulls; false when deeper than `depthLeft` allows.
bool writeWithoutNulls(jsonx::Writer& w, jsonx::Val v, size_t depthLeft) {
  const jsonx::Kind kind = v.kind();
  // Scalars are copied as their raw text, so numbers and strings keep their exact spelling.
  if (kind != jsonx::Kind::Object && kind != jsonx::Kind::Array) {
    w.RawValue(v.raw());
    return true;
  }
  // Only objects and arrays use up depth. With a limit of 1, [1] is written, but [[1]] fails at
  // the inner array.
  if (depthLeft == 0) return false;
  bool ok = true;
  if (kind == jsonx::Kind::Object) {
    w.BeginObject();
    v.ForEachMember([&](jsonx::Val key, jsonx::Val value) {
      // After a failure the remaining members are still visited but write nothing; the caller
      // discards the output.
      if (!ok || value.IsNull()) return;
      w.Key(key.Str());
      ok = writeWithoutNulls(w, value, depthLeft - 1);
    });
    w.EndObject();
  } else {
    w.BeginArray();
    v.ForEachElem([&](jsonx::Val elem) {
      if (!ok || elem.IsNull()) return;
      ok = writeWithoutNulls(w, elem, depthLeft - 1);
    });
    w.EndArray();
  }
  return ok;
}

}  // namespace

bool refMessageHasBody(const vymodel::Message& m) {
  return !text::IsBlank(m.msgId) || m.textElem || m.imageElem || m.fileElem || m.videoElem || m.soundElem ||
         m.locationElem || m.customElem || m.folderElem || m.tipsElem;
}

std::optional<std::string> dropJSONNulls(std::string_view json, size_t maxDepth) {
  jsonx::Doc doc;
  if (doc.Parse(json)) return std::nullopt;
  jsonx::Writer w;
  if (!writeWithoutNulls(w, doc.root(), maxDepth)) return std::nullopt;
  return w.Take();
}

std::optional<vymodel::Message> parseAttachedRefMessage(std::string_view raw) {
  std::string unwrapped;
  std::string_view json = text::TrimSpace(raw);
  for (int unwraps = 0;; ++unwraps) {
    // Checked again after every unwrapping, so a JSON text holding "null" or only spaces also
    // means no quote.
    if (json.empty() || json == "null") return std::nullopt;
    if (json.front() != '"') break;
    // Four layers are removed at most; a fifth opening quotation mark ends the attempt.
    if (unwraps == kMaxTextUnwraps) return std::nullopt;
    std::string inner;
    if (jsonx::Read(json, inner)) return std::nullopt;
    // `json` may still point into the old text while it is being read, so the result goes to a
    // separate string first and the view is renewed afterwards.
    unwrapped = std::move(inner);
    json = text::TrimSpace(unwrapped);
  }
  if (auto quote = readEither(json)) return quote;
  // Reached only when both readings failed on the JSON as sent.
  const auto stripped = dropJSONNulls(json);
  if (!stripped) return std::nullopt;
  return readEither(*stripped);
}

void attachTextRef(vymodel::TextElem& elem, vymodel::Message quote) {
  // Quotes inside the quote are cleared before it is boxed, so quoting a reply does not carry a
  // growing chain along.
  if (quote.textElem) quote.textElem->refMessage = {};
  if (quote.refElem) quote.refElem->refMessage = {};
  const std::string id = text::Trimmed(quote.msgId);
  elem.refMessage = jsonx::Box<vymodel::Message>(quote);
  // A quote without an id is still attached; the element's refMsgId is then left as it was.
  if (!id.empty()) elem.refMsgId = id;
}

}  // namespace pc::api_impl::msg_create
