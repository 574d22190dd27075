/*
 * Carries message records through the JSON codec as raw text produced and parsed by the schema's
 * own marshalling.
 */
#include "pkg/api/records.h"

namespace pc::jsonx {

bool Codec<protocol::sdkws::MsgData>::Read(Val v, protocol::sdkws::MsgData& out, Ctx& c) {
  if (v.IsNull()) return true;
  if (v.kind() != Kind::Object) return c.TypeFail(v, "object"), false;
  if (protocol::UnmarshalJSONInto(v.raw(), out)) return c.TypeFail(v, "message record"), false;
  return true;
}

void Codec<protocol::sdkws::MsgData>::Write(Writer& w, const protocol::sdkws::MsgData& v) {
  auto text = protocol::MarshalJSON(v);
  // A record that fails to marshal becomes null, which Read accepts while leaving its target
  // unchanged.
  if (!text) return w.Null();
  w.RawValue(*text);
}

}  // namespace pc::jsonx
