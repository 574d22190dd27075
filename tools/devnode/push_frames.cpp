/*
 * Turns readable plans into the envelopes and frames the node sends over the long connection.
 * BuildPush makes each message with BuildMsg, groups them by conversation and encodes them into
 * Data, while notices and watermarks carry JSON text there. These builders return envelopes that
 * still need encoding; MalformedMessage returns finished bytes, because some of its cases are
 * broken below the envelope. The ServerMessages log supplies serials, sequences and the time, and
 * can store the messages built.
 */
#include <random>

#include "internal/interaction/gzip_compressor.h"
#include "tools/frame_server/server_frame.h"
#include "pkg/msgcrypt/msgcrypt.h"
#include "tools/devnode/push_plan.h"
#include "tools/frame_server/server_frame.h"
#include "tools/gzip/gzip.h"

namespace pc::devnode {
namespace {

// A frame that does not encode comes back as an empty string, with no error reported.
std::string NoticeFrame(int64_t id, const std::string& space, std::string data, int64_t type_number,
                        std::string err_msg = {}) {
  interaction::GeneralWsResp r;
  r.ReqIdentifier = id;
  r.SpaceId = space;
  r.Data = std::move(data);
  r.ErrMsg = std::move(err_msg);
  return interaction::EncodeResponseFrame(r, type_number).value_or(std::string());
}

// The plan without its raw field, so that no "raw" key reaches the payload.
struct WatermarkWire {
  int64_t pvdCfgVer = 0;
  int64_t selfAccountVer = 0;
  std::vector<WatermarkSpacePlan> spaces{};
  PC_JSONX_FIELDS(WatermarkWire, PC_JX(pvdCfgVer), PC_JX(selfAccountVer), PC_JX(spaces))
};

// The fixed seed gives the same bytes on every run. Each byte is the low byte of one generator
// draw.
std::string RandomBytes(size_t n) {
  std::mt19937_64 gen(20240611);
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(gen());
  return out;
}

}  // namespace

// Written by hand to leave out empty texts and keep a fixed key order. With kind "a", no action
// and spaceId "s" the result is {"kind":"a","spaceId":"s"}; a plan with nothing set gives {}. The
// payload is inserted as it stands, so the result is valid JSON only if the payload is.
std::string NoticeJSON(const NoticePlan& plan) {
  std::string out = "{";
  auto add = [&out](const char* key, const std::string& valueJSON) {
    // More than one character means a key already follows the opening brace, so a comma is due.
    if (out.size() > 1) out += ',';
    out += jsonx::Write(std::string(key));
    out += ':';
    out += valueJSON;
  };
  auto text = [&add](const char* key, const std::string& value) {
    if (!value.empty()) add(key, jsonx::Write(value));
  };
  text("kind", plan.kind);
  text("action", plan.action);
  text("spaceId", plan.spaceId);
  text("groupId", plan.groupId);
  text("operatorAccountId", plan.operatorAccountId);
  if (!plan.payload.text.empty()) add("payload", plan.payload.text);
  return out + "}";
}

interaction::GeneralWsResp BuildPlatformNotice(const NoticePlan& plan) {
  interaction::GeneralWsResp r;
  r.ReqIdentifier = interaction::ReqIdPlatformNotify;
  r.Data = NoticeJSON(plan);
  return r;
}

std::string WatermarkJSON(const WatermarkPlan& plan) {
  // Tests whether raw is set, not whether it has content, so an empty raw text is sent as an empty
  // payload.
  if (plan.raw) return *plan.raw;
  return jsonx::Write(WatermarkWire{plan.pvdCfgVer, plan.selfAccountVer, plan.spaces});
}

interaction::GeneralWsResp BuildSyncWatermark(const WatermarkPlan& plan) {
  interaction::GeneralWsResp r;
  r.ReqIdentifier = interaction::ReqIdSyncWatermark;
  r.Data = WatermarkJSON(plan);
  return r;
}

std::expected<protocol::sdkws::MsgData, std::string> BuildMsg(const MsgPlan& s, const std::string& push_space,
                                                              ServerMessages& log, bool store) {
  // Checked before the log is touched, so a refused plan uses up no serial or sequence.
  if (s.convId.empty()) return std::unexpected("a pushed message needs a convId");
  protocol::sdkws::MsgData m;
  m.SpaceId = s.spaceId.empty() ? push_space : s.spaceId;
  // Built from the resolved space, so a message that names no space is numbered and stored under
  // the push's space.
  const ConvKey key = MakeConvKey(m.SpaceId, s.convType, s.convId);
  m.SessionType = s.convType;
  m.SendID = s.sendID.empty() && s.convType == 100 ? s.convId : s.sendID;
  m.RecvID = s.recvID;
  m.GroupID = s.groupID.empty() && s.convType == 101 ? s.convId : s.groupID;
  // Taken once and shared by both generated ids: serial 7 gives cli-push-7 and srv-push-7. It is
  // used up even when the plan names both ids.
  const int64_t serial = log.NextSerial();
  m.ClientMsgID = s.clientMsgID.empty() ? "cli-push-" + std::to_string(serial) : s.clientMsgID;
  m.ServerMsgID = s.serverMsgID.empty() ? "srv-push-" + std::to_string(serial) : s.serverMsgID;
  m.SenderPlatformID = s.senderPlatformID;
  m.SenderNickname = s.senderNickname;
  m.ProviderId = s.providerId;
  m.ObjectKey = s.objectKey;
  // A positive seq is used as given without calling TakeSeq; zero or less takes the conversation's
  // next one. UiSeq and the default text below read TSeq, so it has to be settled first.
  m.TSeq = s.seq > 0 ? s.seq : log.TakeSeq(key);
  m.UiSeq = s.uiSeq.value_or(m.TSeq);
  const int64_t now = log.NowMs();
  m.SendTime = s.sendTime.value_or(now);
  // Falls back to the resolved send time, not to now: a plan with only sendTime 1000 gets 1000 for
  // both.
  m.CreateTime = s.createTime.value_or(m.SendTime);
  m.ContentType = s.contentType;
  if (!s.content.text.empty()) {
    m.Content = s.content.text;
  } else if (s.contentType == 101) {
    m.Content = "{\"text\":\"message " + std::to_string(m.TSeq) + "\"}";
  } else {
    m.Content = std::string("{}");
  }
  m.Status = s.status;
  m.MsgKind = s.msgKind;
  m.MsgFrom = s.msgFrom;
  m.IsRead = s.isRead;
  m.Options = s.options;
  if (!s.atUserIDList.empty()) m.AtUserIDList = s.atUserIDList;
  m.AttachedInfo = s.attachedInfo;
  m.Ex = s.ex;
  // Runs once the content is final and before the message is stored, so the log keeps the
  // encrypted form that the push carries. On failure nothing is stored, though the serial and any
  // sequence taken stay used.
  if (s.encrypt) {
    if (errs::Error err = msgcrypt::EncryptMsgData(&m, s.hashShare)) {
      return std::unexpected("content does not encrypt: " + errs::Text(err));
    }
  }
  if (store) log.Append(key, m);
  return m;
}

// Messages are built and stored one at a time, so if a later one fails the earlier ones stay in
// the log although no push is returned.
std::expected<interaction::GeneralWsResp, std::string> BuildPush(const PushPlan& plan, ServerMessages& log) {
  protocol::sdkws::PushMessages push;
  for (const auto& s : plan.msgs) {
    auto m = BuildMsg(s, plan.spaceId, log, plan.store);
    if (!m) return std::unexpected(m.error());
    auto& map = s.notification ? push.NotificationMsgs : push.Msgs;
    // Messages with the same key share one record, in plan order. A notification and an ordinary
    // message of one conversation stay apart, since they go into different maps.
    auto& pulled = map[s.key.empty() ? s.convId : s.key];
    // Msgs is optional and must be created before the first push_back.
    if (!pulled.Msgs) pulled.Msgs.emplace();
    pulled.Msgs->push_back(std::move(*m));
  }
  auto bytes = protocol::Marshal(push);
  if (!bytes) return std::unexpected("push does not encode: " + errs::Text(bytes.error()));
  interaction::GeneralWsResp r;
  r.ReqIdentifier = interaction::ReqIdPushMsg;
  r.OperationID = plan.operationID;
  r.SpaceId = plan.spaceId;
  r.Data = std::move(*bytes);
  return r;
}

namespace {

// PushMessages {msgs: {"si_flood": PullMsgs {Msgs: `count` empty records}}}, written by hand: two
// bytes per record, which a real push never comes close to.
std::string EmptyRecordFloodPush(size_t count) {
  // Writes seven bits at a time, lowest first, with the high bit set on all but the last byte: 300
  // becomes AC 02.
  auto varint = [](std::string& out, uint64_t v) {
    for (; v >= 0x80; v >>= 7) out.push_back(static_cast<char>((v & 0x7F) | 0x80));
    out.push_back(static_cast<char>(v));
  };
  const std::string key = "si_flood";
  // Lengths come before contents in this encoding, so the size of all the records is computed up
  // front: 8,000,000 records take 16,000,000 bytes.
  const uint64_t pulled = 2 * uint64_t{count};
  std::string entry;
  // 0x0A and 0x12 are the protobuf tags of length-delimited fields 1 and 2, here the key and the
  // value of a map entry.
  entry.push_back('\x0A');
  varint(entry, key.size());
  entry += key;
  entry.push_back('\x12');
  varint(entry, pulled);
  std::string push;
  push.reserve(entry.size() + pulled + 16);
  push.push_back('\x0A');
  // entry ends at the length of its value, and the records are appended later, so their size is
  // added to the outer length here.
  varint(push, entry.size() + pulled);
  push += entry;
  // The explicit length keeps the zero byte; as a plain C string the literal would end before it
  // and add one byte instead of two.
  for (size_t i = 0; i < count; ++i) push.append("\x0A\x00", 2);
  return push;
}

}  // namespace

// type_number reaches only the cases built with NoticeFrame; the text, non-gzip and bare gzip
// cases have no envelope to apply it to.
RawMessage MalformedMessage(Malformed kind, int64_t type_number) {
  const std::string raw_notice = kRawNoticeBytes;
  switch (kind) {
    case Malformed::PushWithoutSpace: {
      protocol::sdkws::PushMessages empty;
      return {false, NoticeFrame(interaction::ReqIdPushMsg, "", protocol::Marshal(empty).value_or(""), type_number)};
    }
    case Malformed::PushUndecodable:
      return {false, NoticeFrame(interaction::ReqIdPushMsg, "main", "\xff\xff\xff not a record", type_number)};
    case Malformed::Kicked:
      return {false, NoticeFrame(interaction::ReqIdKicked, "", "", type_number, " kicked by another device ")};
    case Malformed::Logout:
      return {false, NoticeFrame(interaction::ReqIdLogout, "", "", type_number)};
    case Malformed::PlatformNotifyRaw:
      return {false, NoticeFrame(interaction::ReqIdPlatformNotify, "", raw_notice, type_number)};
    case Malformed::PlatformNotifyEmpty:
      return {false, NoticeFrame(interaction::ReqIdPlatformNotify, "", "", type_number)};
    case Malformed::WatermarkRaw:
      return {false, NoticeFrame(interaction::ReqIdSyncWatermark, "", raw_notice, type_number)};
    case Malformed::WatermarkEmpty:
      return {false, NoticeFrame(interaction::ReqIdSyncWatermark, "", "", type_number)};
    case Malformed::UnknownId:
      return {false, NoticeFrame(2005, "main", "", type_number)};
    case Malformed::TextFrame:
      return {true, "{\"reqIdentifier\":2001}"};
    case Malformed::NotGzip:
      return {false, "plain bytes, no gzip member"};
    case Malformed::GzipGarbage:
      return {false, gzip::Gzip("no envelope stream in here").value_or("")};
    case Malformed::OverOneMiB:
      // Random bytes do not compress, so the frame stays above the client's read limit.
      return {false, NoticeFrame(interaction::ReqIdSyncWatermark, "", RandomBytes((1u << 20) + 4096), type_number)};
    case Malformed::InflateBomb:
      // Inflates to 1 MiB past the cap, yet a run of equal bytes compresses to a small fraction of
      // that.
      return {false, gzip::Gzip(std::string(interaction::kMaxInflatedFrameBytes + (1u << 20), '\0')).value_or("")};
    case Malformed::EmptyRecordFlood:
      return {false, NoticeFrame(interaction::ReqIdPushMsg, "main", EmptyRecordFloodPush(kEmptyRecordFloodCount),
                                 type_number)};
  }
  // Reached only for a value outside the enum, which gives an empty binary message.
  return {};
}

}  // namespace pc::devnode
