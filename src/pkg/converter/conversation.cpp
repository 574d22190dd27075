/*
 * Turns a server conversation record into a local row and decides when the latest message must be
 * blanked. The conversion copies the sequences into the row first, because the watermark is
 * computed from the row, and only then decides whether the message text may stay. Group data is
 * packed as JSON text into one entry of ExtProp. The same hidden-message test serves a whole row
 * and a column update, so both blank the same three values.
 */
#include "pkg/converter/conversation.h"

#include <algorithm>

#include "pkg/constant/constant.h"
#include "tools/jsonx/jsonx.h"

namespace pc::converter {

namespace {
constexpr const char* kGroupRelationKey = "groupRelation";
}  // namespace

// The highest of the four limits wins: with system clear 0, own clear 40, deletion 0 and join 12
// the result is 40.
int64_t personalWatermark(const model_struct::LocalConversation& row) {
  return std::max({row.SysClearUiSeq, row.SelfClearUiSeq, row.DelUiSeq, row.JoinUiSeq});
}

bool lastMsgHiddenByWatermark(const model_struct::LocalConversation& row) {
  // Without the first test a conversation with no messages would count as hidden, since 0 >= 0. A
  // watermark of 40 hides a newest message at 40 but not one at 41.
  return row.MaxUiSeq >= 1 && personalWatermark(row) >= row.MaxUiSeq;
}

void stripServerLastMsgAtJoin(model_struct::LocalConversation* row) {
  if (!row || !lastMsgHiddenByWatermark(*row)) return;
  row->LastMessage.clear();
  row->LastMsgId.clear();
  row->LastMsgSendTime = 0;
}

void applyPersonalWatermarkLastMsgCols(ColumnMap* cols, const model_struct::LocalConversation* row) {
  // The row is only read for its sequences. The three columns are set even if the update did not
  // carry them, so stored values are overwritten too; other columns stay as given.
  if (!cols || !row || !lastMsgHiddenByWatermark(*row)) return;
  (*cols)["last_message"] = "";
  (*cols)["last_msg_id"] = "";
  (*cols)["last_msg_send_time"] = 0;
}

std::string convVOGroupRelationJSON(const vymodel::ConvVO& vo) {
  if (vo.convType != constant::GroupChatType) return "";
  const std::string owner = constant::TrimSpace(vo.ownerAccountId);
  // Tested before building the object, which would otherwise be written as "{}" and kept by
  // encodeLocalConvExtProp as a real entry.
  if (vo.setting.empty() && owner.empty() && vo.adminAccountIds.empty() &&
      constant::TrimSpace(vo.groupNickname).empty()) {
    return "";
  }
  nlohmann::json rel = nlohmann::json::object();  // keys come out in byte order
  if (!owner.empty()) rel["owner"] = owner;
  if (!vo.adminAccountIds.empty()) rel["admins"] = vo.adminAccountIds;
  if (!vo.setting.empty()) rel["setting"] = nlohmann::json(vo.setting);
  if (!vo.groupNickname.empty()) rel["groupNickname"] = vo.groupNickname;
  return jsonx::Dump(rel);
}

std::string encodeLocalConvExtProp(const vymodel::ConvVO& vo) {
  std::map<std::string, std::string> ext;
  for (const auto& [k, v] : vo.extProp) {
    // Trimming only decides whether the key is blank; the key itself is stored with its spaces.
    if (!constant::TrimSpace(k).empty()) ext[k] = v;
  }
  // Set after the loop, so the computed relation replaces a server entry of the same key. The
  // value is JSON text inside a string map, so a reader parses twice.
  if (std::string rel = convVOGroupRelationJSON(vo); !rel.empty()) ext[kGroupRelationKey] = std::move(rel);
  return ext.empty() ? std::string() : jsonx::Write(ext);
}

model_struct::LocalConversation ConvVOToLocalV2(const vymodel::ConvVO& vo) {
  model_struct::LocalConversation row;
  if (!constant::TrimSpace(vo.avatar.providerId).empty() && !constant::TrimSpace(vo.avatar.objectKey).empty()) {
    row.Avatar = jsonx::Write(vo.avatar);
  }
  row.ExtProp = encodeLocalConvExtProp(vo);
  // Memo conversations belong to the main space, whatever space the record names.
  row.SpaceId = vo.convType == constant::MemosChatType ? std::string(constant::MainSpaceId)
                                                       : constant::TrimSpace(vo.spaceId);
  row.ConvId = vo.convId;
  row.ConvType = vo.convType;
  row.ShowName = vo.showName;
  row.OriginName = vo.nickname;
  row.HashShare = vo.hashShare;
  row.MaxUiSeq = vo.maxUiSeq;
  row.DelUiSeq = vo.delUiSeq;
  row.LastMsgId = vo.lastMsgId;
  row.LastMsgSendTime = vo.lastMsgSendTime;
  row.MaxTSeq = vo.maxTSeq;
  row.SysClearUiSeq = vo.sysClearUiSeq;
  row.SysClearTSeq = vo.sysClearTSeq;
  row.SelfClearUiSeq = vo.selfClearUiSeq;
  row.SelfClearTSeq = vo.selfClearTSeq;
  row.ReadUiSeq = vo.readUiSeq;
  row.JoinUiSeq = vo.joinUiSeq;
  row.JoinTSeq = vo.joinTSeq;
  row.IsPinned = vo.isPinned;
  row.HideTime = vo.hideTime;
  row.RecvOpt = vo.recvOpt;
  row.Screenshot = vo.screenshot;
  row.AtUserSeq = vo.atSeq;
  row.AtAllSeq = vo.atAllSeq;
  row.MarkUnread = vo.markUnread;
  row.BaselineVersion = vo.baselineVersion;
  row.OrderVersion = vo.orderVersion;
  // Status 1 of a group is stored as 2; status 1 of another conversation type stays 1.
  row.Status = (vo.convType == constant::GroupChatType && vo.status == 1) ? 2 : vo.status;
  // Must follow the assignments of the four watermark sequences, since personalWatermark reads
  // them from the row.
  if (vo.maxUiSeq <= 0 || personalWatermark(row) < vo.maxUiSeq) row.LastMessage = vo.lastMessage;
  // The id and send time were copied unconditionally above; this blanks them when the message is
  // hidden.
  stripServerLastMsgAtJoin(&row);
  return row;
}

std::optional<model_struct::LocalConversation> ConvVOToLocalV2(const vymodel::ConvVO* vo) {
  if (!vo) return std::nullopt;
  return ConvVOToLocalV2(*vo);
}

}  // namespace pc::converter
