/*
 * Holds messages per conversation, sorted by sequence, and renders them as history pages. Keys are
 * normalised when built, so a message filed by its sender's view and a later pull for the same
 * conversation meet in one log. One mutex guards the logs, counters, pull mode and clock; readers
 * get copies, and a page is rendered to text before the lock is released.
 */
#include "tools/devnode/server_messages.h"

#include <algorithm>
#include <chrono>

#include <nlohmann/json.hpp>

#include "tools/base64/base64.h"
#include "tools/text/text.h"

namespace pc::devnode {
namespace {

// Applies when a pull asks for 0 or fewer visible messages.
constexpr int64_t kDefaultWantUi = 20;

// Messages with status 4 or 5 still go into a page, but do not count towards the number the client
// wants to show.
bool Visible(const protocol::sdkws::MsgData& m) { return m.Status != 4 && m.Status != 5; }

int64_t WallNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// Trims both the space and the id, so " main " and an all-blank space give the same key.
ConvKey MakeConvKey(std::string_view space, int32_t type, std::string_view id) {
  std::string s = text::Trimmed(space);
  return {s.empty() ? std::string("main") : std::move(s), type, text::Trimmed(id)};
}

// The message's own space wins unless it is blank. Session types not listed, such as 100, are
// filed under the receiver.
ConvKey SenderConvKey(const protocol::sdkws::MsgData& msg, std::string_view fallback_space) {
  std::string_view space = text::IsBlank(msg.SpaceId) ? fallback_space : std::string_view(msg.SpaceId);
  std::string_view id;
  switch (msg.SessionType) {
    case 101:
      id = msg.GroupID;
      break;
    case 200:
      id = "memos";
      break;
    case 201:
      id = "notification";
      break;
    case 202:
      id = "announce";
      break;
    case 999:
      id = "self_cmd_sync";
      break;
    default:
      id = msg.RecvID;
      break;
  }
  return MakeConvKey(space, msg.SessionType, id);
}

ServerMessages::ServerMessages() : now_ms_(WallNowMs) {}

// With the counter at 5, a message without a sequence gets 6; one given 10 moves the counter to
// 10, so the next gets 11; one given 3 leaves it alone and is inserted at its sorted place.
protocol::sdkws::MsgData ServerMessages::Append(const ConvKey& key, protocol::sdkws::MsgData msg) {
  std::lock_guard lk(mu_);
  Conv& c = convs_[key];
  if (msg.TSeq <= 0) msg.TSeq = ++c.last_seq;
  c.last_seq = std::max(c.last_seq, msg.TSeq);
  // upper_bound puts a message with an equal sequence after those already there; duplicates are
  // not replaced.
  auto at = std::upper_bound(c.msgs.begin(), c.msgs.end(), msg.TSeq,
                             [](int64_t seq, const protocol::sdkws::MsgData& m) { return seq < m.TSeq; });
  c.msgs.insert(at, msg);
  return msg;
}

// Creates the conversation if needed. The number is used up even when no message is filed under
// it, which leaves a gap.
int64_t ServerMessages::TakeSeq(const ConvKey& key) {
  std::lock_guard lk(mu_);
  return ++convs_[key].last_seq;
}

int64_t ServerMessages::MaxSeq(const ConvKey& key) const {
  std::lock_guard lk(mu_);
  // Uses find rather than operator[], so asking about an unknown conversation does not create it.
  auto it = convs_.find(key);
  return it == convs_.end() ? 0 : it->second.last_seq;
}

std::vector<protocol::sdkws::MsgData> ServerMessages::Messages(const ConvKey& key) const {
  std::lock_guard lk(mu_);
  auto it = convs_.find(key);
  return it == convs_.end() ? std::vector<protocol::sdkws::MsgData>{} : it->second.msgs;
}

int64_t ServerMessages::NextSerial() {
  std::lock_guard lk(mu_);
  return ++serial_;
}

void ServerMessages::SetClock(Clock now_ms) {
  std::lock_guard lk(mu_);
  // An empty function restores the wall clock, so NowMs has a callable clock at hand.
  now_ms_ = now_ms ? std::move(now_ms) : Clock(WallNowMs);
}

int64_t ServerMessages::NowMs() const {
  // The clock is copied and called without the lock, so it may itself call into this object.
  Clock c;
  {
    std::lock_guard lk(mu_);
    c = now_ms_;
  }
  return c();
}

void ServerMessages::SetPullMode(PullMode mode) {
  std::lock_guard lk(mu_);
  mode_ = std::move(mode);
}

PullMode ServerMessages::pull_mode() const {
  std::lock_guard lk(mu_);
  return mode_;
}

// Walks the log from the cursor in the requested direction, gathers pointers to messages and
// writes them out in ascending order. Any direction other than "newer" reads towards older
// messages, and an unknown conversation gives an empty page.
std::string ServerMessages::PageJson(const api::PullMsgResultReq& req) const {
  const ConvKey key = MakeConvKey(req.spaceId, req.convType, req.convId);
  const bool newer = req.direction == "newer";
  const int64_t want = req.wantUi > 0 ? req.wantUi : kDefaultWantUi;
  std::vector<const protocol::sdkws::MsgData*> page;
  bool more = false;
  PullMode mode;
  std::string out;
  {
    std::lock_guard lk(mu_);
    mode = mode_;
    auto it = convs_.find(key);
    if (it != convs_.end()) {
      const auto& msgs = it->second.msgs;
      int64_t visible = 0;
      auto take = [&](const protocol::sdkws::MsgData& m) {
        // Returning true skips the message and keeps walking; it neither fills the page nor sets
        // hasMore.
        if (mode.omit_seqs.contains(m.TSeq)) return true;
        // Tested before adding, so hasMore is set only when another message exists. With visible
        // messages 1 to 5, cursor 5 and want 2, the older walk takes 4 and 3 and stops at 2: the
        // page is 3, 4 with hasMore true and curSeq 3.
        if (visible >= want || (mode.max_msgs > 0 && page.size() >= mode.max_msgs)) {
          more = true;
          return false;
        }
        page.push_back(&m);
        visible += Visible(m);
        return true;
      };
      if (newer) {
        for (const auto& m : msgs) {
          if (m.TSeq > req.startSeq && !take(m)) break;
        }
      } else {
        // A cursor of 0 or below starts from the newest message.
        for (auto r = msgs.rbegin(); r != msgs.rend(); ++r) {
          if ((req.startSeq <= 0 || r->TSeq < req.startSeq) && !take(*r)) break;
        }
        // Collected newest first, so it is turned round to ascend like a newer page.
        std::reverse(page.begin(), page.end());
      }
    }
    // Still holding the lock: the page points into the log.
    int64_t cur = req.startSeq;
    // The next cursor is the page's far end in the walking direction; an empty page hands back the
    // request's own cursor.
    if (!page.empty()) cur = newer ? page.back()->TSeq : page.front()->TSeq;
    if (mode.repeat_cur_seq) cur = req.startSeq;
    out = "{\"msgs\":[";
    for (size_t i = 0; i < page.size(); ++i) {
      if (i) out += ',';
      out += MsgJson(*page[i]);
    }
    out += "],\"hasMore\":";
    out += (more || mode.always_has_more) ? "true" : "false";
    out += ",\"curSeq\":" + std::to_string(cur) + "}";
  }
  return out;
}

std::string ServerMessages::MsgJson(const protocol::sdkws::MsgData& m) {
  // The ordered variant writes keys in the order they are set here rather than alphabetically.
  nlohmann::ordered_json j;
  j["sendID"] = m.SendID;
  j["recvID"] = m.RecvID;
  j["groupID"] = m.GroupID;
  j["clientMsgID"] = m.ClientMsgID;
  j["serverMsgID"] = m.ServerMsgID;
  j["senderPlatformID"] = m.SenderPlatformID;
  j["senderNickname"] = m.SenderNickname;
  j["providerId"] = m.ProviderId;
  j["objectKey"] = m.ObjectKey;
  j["msgKind"] = m.MsgKind;
  j["crypt"] = m.Crypt;
  j["sessionType"] = m.SessionType;
  j["msgFrom"] = m.MsgFrom;
  j["contentType"] = m.ContentType;
  // Absent content is encoded as an empty string, so the key is present either way.
  j["content"] = base64::Encode(m.Content.value_or(std::string()));
  j["tSeq"] = m.TSeq;
  j["uiSeq"] = m.UiSeq;
  j["sendTime"] = m.SendTime;
  j["createTime"] = m.CreateTime;
  j["status"] = m.Status;
  j["isRead"] = m.IsRead;
  if (!m.Options.empty()) j["options"] = m.Options;
  if (m.OfflinePushInfo) {
    const auto& p = *m.OfflinePushInfo;
    j["offlinePushInfo"] = {{"title", p.Title},
                            {"desc", p.Desc},
                            {"ex", p.Ex},
                            {"iOSPushSound", p.IOSPushSound},
                            {"iOSBadgeCount", p.IOSBadgeCount},
                            {"signalInfo", p.SignalInfo}};
  } else {
    j["offlinePushInfo"] = nullptr;
  }
  j["atUserIDList"] = m.AtUserIDList.value_or({});
  j["attachedInfo"] = m.AttachedInfo;
  j["ex"] = m.Ex;
  j["spaceId"] = m.SpaceId;
  // Invalid UTF-8 in a text field is replaced instead of making dump throw.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace pc::devnode
