// The node's per-conversation message log: what a 1001 stored, what scenarios and pushes put in,
// and the history pages the pull route and the long connection's 1002 answer from it.
#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/api/records.h"
#include "protocol/sdkws/sdkws.h"

namespace pc::devnode {

// A conversation as the node files it. An empty space files under "main", the default space.
struct ConvKey {
  std::string space{};
  int32_t type = 0;
  std::string id{};
  auto operator<=>(const ConvKey&) const = default;
};
ConvKey MakeConvKey(std::string_view space, int32_t type, std::string_view id);

// The conversation a message belongs to from its sender's view: the receiver of a single chat,
// the group of a group chat, the fixed identifiers of the system conversations.
ConvKey SenderConvKey(const protocol::sdkws::MsgData& msg, std::string_view fallback_space);

// How pages are served; the failure switch concerns the HTTP route only, so a client falls back
// to the long connection and gets the same pages there.
struct PullMode {
  bool http_failure = false;
  bool always_has_more = false;
  bool repeat_cur_seq = false;    // curSeq is the request's startSeq on every page
  std::set<int64_t> omit_seqs{};  // sequences left out of every page (gaps)
  size_t max_msgs = 0;            // at most this many messages per page, shown or not (0: no cap)
};

class ServerMessages {
 public:
  using Clock = std::function<int64_t()>;  // Unix milliseconds

  ServerMessages();

  // Files the message; sequence 0 takes the conversation's next one, a given sequence moves the
  // counter past it. Returns the stored copy.
  protocol::sdkws::MsgData Append(const ConvKey& key, protocol::sdkws::MsgData msg);
  // The next sequence the conversation would hand out, taken now.
  int64_t TakeSeq(const ConvKey& key);
  int64_t MaxSeq(const ConvKey& key) const;
  std::vector<protocol::sdkws::MsgData> Messages(const ConvKey& key) const;
  // A number unique within this node, for generated identifiers.
  int64_t NextSerial();

  void SetClock(Clock now_ms);
  int64_t NowMs() const;

  void SetPullMode(PullMode mode);
  PullMode pull_mode() const;

  // The data of the answer to a pull, as JSON text: {"msgs":[...],"hasMore":..,"curSeq":..}.
  std::string PageJson(const api::PullMsgResultReq& req) const;

  // One message under the element keys of a pulled page, content as Base64.
  static std::string MsgJson(const protocol::sdkws::MsgData& msg);

 private:
  struct Conv {
    int64_t last_seq = 0;
    std::vector<protocol::sdkws::MsgData> msgs;  // ascending by sequence
  };
  mutable std::mutex mu_;
  std::map<ConvKey, Conv> convs_;
  int64_t serial_ = 0;
  PullMode mode_;
  Clock now_ms_;
};

}  // namespace pc::devnode
