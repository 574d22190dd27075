// Hand-written validators and log summaries of the message operation records. An absent record
// is checked as its unset value, so it fails on its first rule instead of crashing the caller.
#include "protocol/msg/msg.h"

namespace pc::protocol::msg {

namespace {
constexpr size_t kMaxSeqsLogEntries = 50;
constexpr int64_t kMaxSeqLogValue = 50;
}  // namespace

errs::Error GetMaxAndMinSeqReq::Check(const GetMaxAndMinSeqReq* rec) {
  if (RecordOrUnset(rec).UserID.empty()) return CheckError("userID is empty");
  return nullptr;
}

errs::Error SendMsgReq::Check(const SendMsgReq* rec) {
  const auto& r = RecordOrUnset(rec);
  if (!r.MsgData) return CheckError("MsgData is empty");
  return sdkws::MsgData::Check(r.MsgData.get());
}

errs::Error DelMsgsReq::Check(const DelMsgsReq*) { return nullptr; }

errs::Error RevokeMsgReq::Check(const RevokeMsgReq* rec) {
  const auto& r = RecordOrUnset(rec);
  if (r.ConversationID.empty()) return CheckError("conversationID is empty");
  if (r.Seq <= 0) return CheckError("seq is invalid");
  if (r.UserID.empty()) return CheckError("userID is empty");
  return nullptr;
}

errs::Error ClearConversationsMsgReq::Check(const ClearConversationsMsgReq* rec) {
  const auto& r = RecordOrUnset(rec);
  // Presence, not length: a list set to [] passes.
  if (!r.ConversationIDs) return CheckError("conversationIDs is empty");
  if (r.UserID.empty()) return CheckError("userID is empty");
  return nullptr;
}

errs::Error UserClearAllMsgReq::Check(const UserClearAllMsgReq* rec) {
  if (RecordOrUnset(rec).UserID.empty()) return CheckError("userID is empty");
  return nullptr;
}

errs::Error DeleteMsgsReq::Check(const DeleteMsgsReq* rec) {
  const auto& r = RecordOrUnset(rec);
  if (r.ConversationID.empty()) return CheckError("conversationID is empty");
  if (r.UserID.empty()) return CheckError("userID is empty");
  if (!r.Seqs) return CheckError("seqs is empty");
  return nullptr;
}

errs::Error GetConversationMaxSeqReq::Check(const GetConversationMaxSeqReq* rec) {
  if (RecordOrUnset(rec).ConversationID.empty()) return CheckError("conversationID is empty");
  return nullptr;
}

FormatResult<SeqsInfoResp> SeqsInfoResp::Format() const {
  if (MaxSeqs.size() > kMaxSeqsLogEntries) return LenIs(static_cast<int64_t>(MaxSeqs.size()));
  return std::cref(*this);
}

// Prints the sequence number itself, not a count.
FormatResult<GetConversationMaxSeqResp> GetConversationMaxSeqResp::Format() const {
  if (MaxSeq > kMaxSeqLogValue) return LenIs(MaxSeq);
  return std::cref(*this);
}

}  // namespace pc::protocol::msg
