/*
 * Turns records into binary, JSON or text and back without knowing their C++ type: the caller
 * passes an untyped pointer and the table that describes it. Each function sets up a reader or
 * writer, lets the detail functions walk the table, and converts a failure into an errs::Error.
 * Pointer and table must belong together, since nothing here can verify it. Decoding writes
 * straight into the record, so a failure can leave it half filled; the templates in codec.h decode
 * into a separate object for that reason.
 */
#include "protocol/runtime/codec.h"

#include "protocol/runtime/member_ops.h"

namespace pc::protocol {
namespace {

errs::Error CannotEncode(const MessageMeta& meta, std::string_view why) {
  return errs::New("proto: cannot encode " + std::string(meta.full_name) + ": " + std::string(why));
}

}  // namespace

std::expected<std::string, errs::Error> EncodeBinary(const void* rec, const MessageMeta& meta) {
  detail::RevWriter w;
  std::string err;
  // On failure the bytes written so far are dropped together with the writer.
  if (!detail::EncodeRecord(rec, meta, w, err)) return std::unexpected(CannotEncode(meta, err));
  return w.Take();
}

const errs::Error& ErrListBoundExceeded() {
  // Never destroyed: engine threads still decode while the process exits.
  static const auto* e = new errs::Error(errs::New("decoded lists exceed the bound for this input"));
  return *e;
}

errs::Error DecodeBinary(std::string_view data, void* rec, const MessageMeta& meta, const DecodeLimits& limits) {
  // The second member, spent, starts as false and is read after a failure to tell a refused list
  // from malformed input.
  detail::ListBudget budget{limits.listBytes, false};
  detail::DecodeCtx c{reinterpret_cast<const uint8_t*>(data.data()),
                      reinterpret_cast<const uint8_t*>(data.data() + data.size()), 0,
                      limits.listBytes == SIZE_MAX ? nullptr : &budget};
  if (!detail::DecodeRecord(rec, meta, c)) {
    const std::string what = "proto: cannot decode " + std::string(meta.full_name);
    // Tested before the general error so that errs::Is can find the bound as the cause.
    if (budget.spent) return errs::WrapMsg(ErrListBoundExceeded(), what, {"boundBytes", limits.listBytes});
    return errs::New(what + ": " + c.err);
  }
  return nullptr;
}

std::expected<std::string, errs::Error> EncodeJson(const void* rec, const MessageMeta& meta) {
  detail::JsonOut o;
  if (!detail::WriteRecordJson(rec, meta, o)) {
    // A text that is not UTF-8 fails as it does in the binary form.
    if (o.invalid_text) return std::unexpected(CannotEncode(meta, o.err));
    return std::unexpected(errs::New(o.err));
  }
  return std::move(o.s);
}

errs::Error DecodeJson(std::string_view text, void* rec, const MessageMeta& meta) {
  detail::JsonIn in(text);
  detail::JsonTok t = in.Peek();
  bool ok;
  // A top-level null succeeds and leaves the record as it was.
  if (t == detail::JsonTok::kNull) ok = in.ReadNull();
  else ok = detail::ReadRecordJson(rec, meta, in);
  // Rejects input that goes on after the value, such as a second object.
  if (ok) ok = in.AtEnd();
  if (!ok) return errs::New(in.err().empty() ? "invalid JSON" : in.err());
  return nullptr;
}

std::string TextOf(const void* rec, const MessageMeta& meta) {
  detail::TextOut o;
  detail::WriteRecordText(rec, meta, o);
  return std::move(o.s);
}

}  // namespace pc::protocol
