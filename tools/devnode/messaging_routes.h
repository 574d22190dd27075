// The messaging API's conversation routes: the detail of one conversation from a table, and the
// history pages of the node's message log.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "compat/vymodel/conversation.h"
#include "tools/devnode/node_http.h"
#include "tools/devnode/server_messages.h"

namespace pc::devnode {

// How the detail of one conversation is answered.
struct DetailAnswer {
  enum class Mode {
    Record,       // the record as stored
    Error,        // errCode/errMsg, data null
    NullData,     // success with data null
    OtherConvId,  // the record under another conversation identifier
    TypeZero,     // the record with convType 0
  };
  Mode mode = Mode::Record;
  int64_t errCode = 0;
  std::string errMsg{};
  std::chrono::milliseconds delay{0};
  // Held until this many requests for the conversation have arrived (at most kHoldLimit), so that
  // racing callers are all answered after every one of them has asked.
  size_t holdUntilRequests = 0;
};

class ConversationDetails {
 public:
  // Filed under the record's {spaceId, convId, convType}; replaces an earlier one.
  void Set(vymodel::ConvVO record, DetailAnswer answer = {});
  void Remove(const ConvKey& key);
  // Requests that asked for this key, answered or not.
  size_t Requests(const ConvKey& key) const;

  // The route: an unknown conversation is a success with data null.
  NodeResponse Answer(const NodeRequest& req);

 private:
  static constexpr std::chrono::seconds kHoldLimit{20};

  mutable std::mutex mu_;
  std::condition_variable arrived_;
  std::map<ConvKey, std::pair<vymodel::ConvVO, DetailAnswer>> records_;
  std::map<ConvKey, size_t> requests_;
};

// The history route over the node's message log; its pull mode may fail the HTTP route.
NodeResponse PullPage(const ServerMessages& messages, const NodeRequest& req);

}  // namespace pc::devnode
