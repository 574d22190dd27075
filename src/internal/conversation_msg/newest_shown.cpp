/*
 * Finds the conversations whose preview is a message of the batch just inserted and also the
 * newest one in the store, and makes that answer available further down the call chain.
 * newestShownOfBatch builds the set, a NewestShownScope publishes it for the current thread, and
 * rowShowsNewestOfBatch looks a row up in it. Outside a scope, or on another thread, the answer is
 * false.
 */
#include "internal/conversation_msg/newest_shown.h"

#include <map>
#include <vector>

#include "internal/conversation_msg/conv_key.h"
#include "pkg/constant/constant.h"
#include "vylog/vylog.h"

namespace pc::conversation_msg {
namespace {

thread_local const std::set<NewestShownRow>* t_newestShown = nullptr;

constexpr int32_t kStatusDeleted = 4;
constexpr int32_t kStatusHidden = 5;

NewestShownRow keyOf(const LocalConversation& row) {
  return {constant::TrimSpace(row.SpaceId), row.ConvType, row.ConvId, row.LastMsgId};
}

}  // namespace

// The previous pointer is kept so that scopes can nest; they must end in reverse order on the
// thread that opened them.
NewestShownScope::NewestShownScope(std::set<NewestShownRow> rows) : saved_(t_newestShown), rows_(std::move(rows)) {
  t_newestShown = &rows_;
}

NewestShownScope::~NewestShownScope() { t_newestShown = saved_; }

bool rowShowsNewestOfBatch(const LocalConversation& row) {
  return t_newestShown && !row.LastMsgId.empty() && t_newestShown->contains(keyOf(row));
}

namespace incoming {

std::set<NewestShownRow> newestShownOfBatch(const Conversation& engine, const Batch& b, const ConvSet& changed,
                                            const ConvSet& fresh) {
  std::set<NewestShownRow> out;
  const auto& db = engine.GetDataBase();
  if (!db) return out;
  // Per message table: each candidate conversation's id and the preview it shows.
  std::map<int32_t, std::map<std::string, const LocalConversation*>> candidates;
  // `fresh` comes second, so a conversation found in both sets is judged by its fresh row.
  for (const ConvSet* set : {&changed, &fresh}) {
    for (const auto& [id, row] : *set) {
      if (row.LastMsgId.empty()) continue;
      const msgConvKey key = msgConvKeyOf(row.ConvType, row.ConvId);
      auto inserted = b.insertBatch.find(key);
      if (!key.Valid() || inserted == b.insertBatch.end()) continue;
      for (const auto& stored : inserted->second) {
        if (stored.ClientMsgID != row.LastMsgId) continue;
        if (stored.Status != kStatusDeleted && stored.Status != kStatusHidden) {
          candidates[key.ConvType][key.ConvId] = &row;
        }
        break;
      }
    }
  }
  for (const auto& [type, byId] : candidates) {
    std::vector<std::string> ids;
    ids.reserve(byId.size());
    for (const auto& [id, row] : byId) ids.push_back(id);
    // One query covers all candidates of a type. A failed one skips that type alone, whose rows
    // then do not count as newest.
    auto newest = db->GetLatestActiveMessages(b.ctx.get(), type, ids);
    if (!newest) {
      vylog::Warn(b.ctx.get(), "newest shown messages read failed", newest.error(), {"convType", type});
      continue;
    }
    for (const auto& msg : *newest) {
      auto it = byId.find(msg.ConvId);
      if (it != byId.end() && msg.ClientMsgID == it->second->LastMsgId) out.insert(keyOf(*it->second));
    }
  }
  return out;
}

}  // namespace incoming
}  // namespace pc::conversation_msg
