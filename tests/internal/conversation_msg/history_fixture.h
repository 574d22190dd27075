// History pages of the single chat with u2 over the real store: stored rows, the page's working
// list, the development node's log of that chat, and the pull requests the node received.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "inbound_fixture.h"
#include "internal/conversation_msg/history_page.h"
#include "self_cmd_wire.h"

namespace pc::conversation_msg::testing {

inline constexpr const char* kPullRoute = "/platform/space/msg/pull_msg_result";

template <class Base>
class HistoryFixtureOf : public Base {
 protected:
  void SetUp() override {
    Base::SetUp();
    if (::testing::Test::HasFatalFailure()) return;
    ctx = this->Ctx("op-history", Base::kSpace);
  }

  // The conversation row with its bounds.
  void StoreConv(int64_t maxTSeq = 0, int64_t joinTSeq = 0) {
    auto row = Base::Row(100, "u2");
    row.MaxTSeq = maxTSeq;
    row.JoinTSeq = joinTSeq;
    this->Store(row);
  }
  // Stores "m<seq>" for each sequence and gives them as a working list in page order: newest first
  // for an older page, oldest first for a newer one.
  std::vector<LocalChatLog> StoreList(const std::vector<int64_t>& seqs, bool newer) {
    std::vector<LocalChatLog> list;
    for (int64_t s : seqs) {
      auto row = Base::Msg("m" + std::to_string(s), s);
      this->StoreMsg(100, "u2", row);
      list.push_back(row);
    }
    std::sort(list.begin(), list.end(), [newer](const LocalChatLog& a, const LocalChatLog& b) {
      return newer ? a.SendTime < b.SendTime : a.SendTime > b.SendTime;
    });
    return list;
  }
  // The node holds "m<seq>" for every sequence from `from` to `to`.
  void ServerHas(int64_t from, int64_t to) {
    for (int64_t s = from; s <= to; ++s) {
      this->node_->messages().Append(devnode::MakeConvKey(Base::kSpace, 100, "u2"), Wire("m" + std::to_string(s), s));
    }
  }
  static historyPageArgs Page(bool newer, int count, int64_t startSeq = 0, std::string startId = {},
                              int64_t startTime = 0, int view = 0) {
    historyPageArgs p;
    p.convType = 100;
    p.convId = "u2";
    p.newer = newer;
    p.count = count;
    p.startTime = startTime;
    p.startSeq = startSeq;
    p.startClientMsgID = std::move(startId);
    p.viewType = view;
    return p;
  }
  // The bodies of the HTTP pulls so far.
  std::vector<nlohmann::json> HttpPulls() const {
    std::vector<nlohmann::json> out;
    for (const auto& r : this->node_->log().Snapshot()) {
      if (r.path == kPullRoute) out.push_back(nlohmann::json::parse(r.body));
    }
    return out;
  }
  static std::vector<int64_t> Seqs(const std::vector<LocalChatLog>& rows) {
    std::vector<int64_t> out;
    for (const auto& r : rows) out.push_back(r.Seq);
    return out;
  }
  static std::vector<int64_t> Descending(int64_t hi, int64_t lo) {
    std::vector<int64_t> out;
    for (int64_t s = hi; s >= lo; --s) out.push_back(s);
    return out;
  }
  // The fields of the only log record with this message.
  vylog::Fields OnlyRecord(std::string_view message) const {
    auto records = this->Records(message);
    EXPECT_EQ(records.size(), 1u) << message;
    return records.empty() ? vylog::Fields{} : records.front().fields;
  }

  ccontext::ContextPtr ctx;
  GetAdvancedHistoryMessageListCallback result;
};

}  // namespace pc::conversation_msg::testing
