/*
 * Supplies the parts of the engine's message record that need code: the JSON bridge for the push
 * record, the sender avatar mapping and the ordering by send time. The bridge hands raw JSON to
 * the protocol runtime and takes text back.
 */
#include "sdk_struct/msg_struct.h"

#include <algorithm>
#include <limits>

#include "protocol/runtime/codec.h"

namespace pc::jsonx {

bool Codec<protocol::sdkws::OfflinePushInfo>::Read(Val v, protocol::sdkws::OfflinePushInfo& out, Ctx& c) {
  // Null counts as success and leaves out untouched.
  if (v.IsNull()) return true;
  if (v.kind() != Kind::Object) return c.TypeFail(v, "object"), false;
  if (protocol::UnmarshalJSONInto(v.raw(), out)) return c.TypeFail(v, "offline push record"), false;
  return true;
}

void Codec<protocol::sdkws::OfflinePushInfo>::Write(Writer& w, const protocol::sdkws::OfflinePushInfo& v) {
  auto text = protocol::MarshalJSON(v);
  // A record that fails to encode becomes null, so the surrounding JSON stays well formed.
  if (!text) return w.Null();
  w.RawValue(*text);
}

}  // namespace pc::jsonx

namespace pc::sdk_struct {

vymodel::AvatarRef MsgStruct::SenderAvatarRef() const { return vymodel::AvatarRef{"", ProviderId, ObjectKey}; }

void MsgStruct::SetSenderAvatarRef(const vymodel::AvatarRef& ref) {
  ProviderId = ref.providerId;
  ObjectKey = ref.objectKey;
}

void SortNewMsgList(NewMsgList& list) {
  // A missing entry sorts first rather than crashing the report.
  auto key = [](const MsgStruct* m) { return m ? m->SendTime : std::numeric_limits<int64_t>::min(); };
  // Only pointers move; the messages stay where they are.
  std::sort(list.begin(), list.end(), [&](const MsgStruct* a, const MsgStruct* b) { return key(a) < key(b); });
}

}  // namespace pc::sdk_struct
