// Local message search over the stored messages: the store selects rows coarsely with SQL, and the
// engine decodes each row, tests its text again, groups the hits by conversation and pages them.
#include "internal/conversation_msg/local_search.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <iterator>
#include <map>
#include <mutex>

#include "internal/conversation_msg/conv_key.h"
#include "internal/conversation_msg/conversation.h"
#include "pkg/constant/constant.h"
#include "pkg/converter/converter.h"
#include "pkg/executor/limited_group.h"
#include "pkg/timeutil/server_clock.h"
#include "pkg/utils/kmp.h"
#include "tools/jsonx/jsonx.h"
#include "tools/text/text.h"
#include "vylog/vylog.h"

namespace pc::conversation_msg {
namespace {

namespace ct = sdk_struct::content_type;

// Only the blank character counts here; keywords are otherwise kept exactly as given.
bool blankOnlyKeyword(std::string_view keyword) { return keyword.find_first_not_of(' ') == std::string_view::npos; }

// The blank between the parts keeps a keyword from matching across the end of one and the start of
// the other; trimming removes it again when one part is empty.
std::string joinedTrimmed(std::string_view a, std::string_view b) {
  std::string s;
  s.reserve(a.size() + 1 + b.size());
  s.append(a).append(" ").append(b);
  return text::Trimmed(s);
}

// Separates a call that was ended from a store failure: the first must end the search with an
// error, the second may cost just one conversation or hit.
bool searchIsCancelled(const errs::Error& err) {
  return err && (errs::Is(err, errs::Canceled()) || errs::Is(err, errs::DeadlineExceeded()));
}

// A period of 0 means no lower bound but time 0. Otherwise end 1000 with period 300 starts at 700,
// and a difference outside the 64-bit range stops at the limit on its own side instead of
// wrapping.
int64_t windowStart(int64_t end, int64_t period) {
  if (period == 0) return 0;
  int64_t start = 0;
  if (__builtin_sub_overflow(end, period, &start)) return period > 0 ? INT64_MIN : INT64_MAX;
  return start;
}

// Count × (PageIndex − 1), both above 0 here; large products stop at the largest offset.
int64_t pageOffset(int32_t pageIndex, int32_t count) {
  // Page 3 of 20 starts at offset 40. The product is formed in 64 bits, and the cap lets the
  // result be cast to int for the store query.
  return std::min<int64_t>(int64_t{count} * (int64_t{pageIndex} - 1), INT_MAX);
}

// The element attached whatever the decoding gives, as the full conversion attaches it.
template <class T>
void decodeTested(std::string_view content, jsonx::Box<T>& slot) {
  slot.emplace();
  (void)jsonx::Read(content, *slot);
}

// What filterMsg and the conversation key read of a stored message: its kind, its chat and parties,
// and the element of its kind only when filterMsg tests that element's text. Deciding a hit costs
// that one decode; only the hits a call keeps are converted whole.
sdk_struct::MsgStruct hitProbe(const LocalChatLog& row) {
  sdk_struct::MsgStruct m;
  m.ContentType = row.ContentType;
  m.SessionType = row.SessionType;
  m.SendID = row.SendID;
  m.RecvID = row.RecvID;
  // The stored RecvID of a group row is the group's id, so it is given as GroupID too for the key
  // that may be derived from this probe.
  if (row.SessionType == constant::GroupChatType) m.GroupID = row.RecvID;
  switch (row.ContentType) {
    case ct::Text: decodeTested(row.Content, m.TextElem); break;
    case ct::File: decodeTested(row.Content, m.FileElem); break;
    case ct::AtText: decodeTested(row.Content, m.AtTextElem); break;
    case ct::Card: decodeTested(row.Content, m.CardElem); break;
    case ct::Location: decodeTested(row.Content, m.LocationElem); break;
    case ct::Custom: decodeTested(row.Content, m.CustomElem); break;
    // The remaining kinds are judged by filterMsg from the kind alone. A kind whose text it starts
    // to test needs a case here as well, or it would be tested as empty text.
    default: break;
  }
  return m;
}

}  // namespace

// A matchType of 0 asks for any keyword, another value for all of them. For "red bike" the
// keywords "red" and "car" match with 0 and fail with 1. An empty list matches every text.
bool judgeMultipleSubString(const std::vector<std::string>& keywords, std::string_view text, int32_t matchType) {
  if (keywords.empty()) return true;
  if (matchType != 0) {
    return std::all_of(keywords.begin(), keywords.end(), [&](const std::string& k) { return utils::KMP(text, k); });
  }
  return std::any_of(keywords.begin(), keywords.end(), [&](const std::string& k) { return utils::KMP(text, k); });
}

// True means the message is dropped, the reverse of what judgeMultipleSubString answers. An absent
// element is tested as empty text.
bool filterMsg(const sdk_struct::MsgStruct& msg, const SearchLocalMessagesParams& params) {
  std::string tested;
  switch (msg.ContentType) {
    case ct::Text:
      if (msg.TextElem) tested = msg.TextElem->Text;
      break;
    case ct::File:
      if (msg.FileElem) tested = msg.FileElem->FileName;
      break;
    case ct::AtText:
      if (msg.AtTextElem) tested = msg.AtTextElem->Text;
      break;
    case ct::Card:
      if (msg.CardElem) tested = msg.CardElem->Nickname;
      break;
    case ct::Location:
      if (msg.LocationElem) tested = joinedTrimmed(msg.LocationElem->Title, msg.LocationElem->Description);
      break;
    case ct::Custom:
      if (msg.CustomElem) tested = joinedTrimmed(msg.CustomElem->Description, msg.CustomElem->Data);
      break;
    case ct::Merger:
      // Merged messages are kept without a second test, so for them the store's selection decides.
      return false;
    case ct::Picture:
    case ct::Sound:
    case ct::Video:
      // Media kinds have no text tested here, so they survive only a search without keywords.
      return !params.KeywordList.empty();
    default:
      return true;
  }
  return !judgeMultipleSubString(params.KeywordList, tested, params.KeywordListMatchType);
}

// Works on a copy from which empty and all-blank keywords are removed. A single blank would
// otherwise match nearly any sentence, and a list of nothing but blanks must count as no keywords
// in the checks that follow.
Result<SearchLocalMessagesCallback> Conversation::SearchLocalMessages(const ccontext::ContextPtr& ctx,
                                                                      const SearchLocalMessagesParams& params) {
  SearchLocalMessagesParams p = params;
  std::erase_if(p.KeywordList, [](const std::string& k) { return blankOnlyKeyword(k); });
  return searchLocalMessages(ctx, p);
}

// Queries the conversations through a limited group and joins their rows. Rows are appended as
// each query finishes, so their order across conversations is not fixed. A store failure in one
// conversation is logged and skipped; a cancellation fails the whole call. The caller must have
// checked db_.
Result<std::vector<LocalChatLog>> Conversation::searchMessageByContentTypeAndKeyword(
    const ccontext::ContextPtr& ctx, const std::vector<int32_t>& contentTypes, const std::vector<std::string>& senders,
    const std::vector<std::string>& keywords, int32_t matchType, int64_t start, int64_t end) {
  auto conversations = db_->GetAllConversations(ctx.get());
  if (!conversations) return std::unexpected(conversations.error());

  std::mutex mu;
  std::vector<LocalChatLog> found;  // guarded by mu
  errs::Error cancelled;           // guarded by mu: the first query that met the cancellation
  {
    // The block ends only after Wait, since the tasks hold references to mu, found and cancelled;
    // afterwards these can be read without the lock.
    executor::LimitedGroup group(kSearchConversationsAtOnce);
    for (const auto& conv : *conversations) {
      if (conv.ConvType == constant::SelfCmdSyncChatType) continue;
      group.Go([&, convType = conv.ConvType, convId = conv.ConvId] {
        // Once the call is done nothing more is asked of the store.
        if (ctx && ctx->Done()) return group.Stop();
        auto rows = db_->SearchMessageByContentTypeAndKeyword(ctx.get(), contentTypes, convType, convId, senders,
                                                              keywords, matchType, start, end);
        if (!rows) {
          if (searchIsCancelled(rows.error())) {
            group.Stop();
            std::lock_guard lock(mu);
            if (!cancelled) cancelled = rows.error();
            return;
          }
          // An error that arrives once the context is done is put down to that and not logged; the
          // check after the wait reports it.
          if (ctx && ctx->Done()) return group.Stop();
          vylog::Warn(ctx.get(), "search conversation message", rows.error(), {"convId", convId});
          return;
        }
        std::lock_guard lock(mu);
        found.insert(found.end(), std::make_move_iterator(rows->begin()), std::make_move_iterator(rows->end()));
      });
    }
    group.Wait();
  }
  // Rows already found are discarded on cancellation, so a partial result does not look complete.
  // The context is tested as well because a task may have stopped without leaving an error in
  // cancelled.
  if (cancelled) return std::unexpected(cancelled);
  if (ctx && ctx->Done()) return std::unexpected(ctx->Err());
  return found;
}

// Selects raw rows in one of three ways, then filters, groups and counts them in a single loop.
// One conversation with keywords is paged in memory, one conversation with kinds only is paged by
// the store, and a search over all conversations is not paged: it gives each conversation's first
// hit and its number of hits.
Result<SearchLocalMessagesCallback> Conversation::searchLocalMessages(const ccontext::ContextPtr& ctx,
                                                                      const SearchLocalMessagesParams& p) {
  if (!db_) return std::unexpected(ErrDatabaseNotReady());
  // This comes before the argument checks, so a search rejected below has already cleared these
  // entries.
  messagePullForwardEndSeqMap_.DeleteByViewType(1);
  messagePullReverseEndSeqMap_.DeleteByViewType(1);

  const int64_t end = p.SearchTimePosition != 0 ? p.SearchTimePosition : timeutil::GetAdjustedNowUnixMilli();
  const int64_t start = windowStart(end, p.SearchTimePeriod);
  if (p.KeywordList.empty() && p.MessageTypeList.empty()) {
    return std::unexpected(errs::New("keywordlist and messageTypelist all null"));
  }

  const msgConvKey searched = msgConvKeyOf(p.ConvType, p.ConvId);
  const bool oneConversation = searched.ConvType > 0 && !searched.ConvId.empty();
  // With keywords the store's selection is only coarse, so a page cut by the store could lose rows
  // to filterMsg; the page has to be cut after the filter.
  const bool pagedInMemory = oneConversation && !p.KeywordList.empty();
  Result<std::vector<LocalChatLog>> rows;
  if (oneConversation) {
    if (p.PageIndex <= 0 || p.Count <= 0) return std::unexpected(errs::New("page or count is null"));
    // Only the error of this lookup is used: a conversation that cannot be loaded ends the search
    // before its messages are queried.
    auto conv = db_->GetConversation(ctx.get(), searched.ConvId, searched.ConvType);
    if (!conv) return std::unexpected(conv.error());
    if (pagedInMemory) {
      std::vector<int32_t> types;
      for (int32_t t : p.MessageTypeList) {
        if (std::find(kSearchableContentTypes.begin(), kSearchableContentTypes.end(), t) !=
            kSearchableContentTypes.end()) {
          types.push_back(t);
        }
      }
      if (types.empty()) types.assign(kSearchableContentTypes.begin(), kSearchableContentTypes.end());
      rows = db_->SearchMessageByContentTypeAndKeyword(ctx.get(), types, searched.ConvType, searched.ConvId,
                                                       p.SenderUserIDList, p.KeywordList, p.KeywordListMatchType,
                                                       start, end);
    } else {
      // The store applies offset and count here, so the loop below keeps each surviving row and
      // does not page a second time.
      rows = db_->SearchMessageByContentType(ctx.get(), p.MessageTypeList, p.SenderUserIDList, searched.ConvType,
                                             searched.ConvId, start, end,
                                             static_cast<int>(pageOffset(p.PageIndex, p.Count)), p.Count);
    }
  } else {
    std::vector<int32_t> types = p.MessageTypeList;
    if (types.empty()) types.assign(kSearchableContentTypes.begin(), kSearchableContentTypes.end());
    rows = searchMessageByContentTypeAndKeyword(ctx, types, p.SenderUserIDList, p.KeywordList,
                                                p.KeywordListMatchType, start, end);
  }
  if (!rows) return std::unexpected(rows.error());
  vylog::Debug(ctx.get(), "get raw data length is", {"len", rows->size()});

  // A keyword page is cut from the survivors of filterMsg; only the messages inside the page are
  // kept, the others are counted, so a large result never holds every decoded message.
  const size_t pageFrom = pagedInMemory ? static_cast<size_t>(pageOffset(p.PageIndex, p.Count)) : 0;
  // Page 2 with a count of 20 gives 20 to 40, that is the hits numbered 20 to 39 from zero.
  // Without memory paging the range has no upper end.
  const size_t pageTo = pagedInMemory ? pageFrom + static_cast<size_t>(p.Count) : SIZE_MAX;
  std::vector<SearchByConversationResult> items;
  std::vector<size_t> survivors;         // per item: the hits met so far
  std::map<std::string, size_t> itemOf;  // opaque conversation identifier → index in items
  for (const auto& row : *rows) {
    const sdk_struct::MsgStruct probe = hitProbe(row);
    msgConvKey key = msgConvKeyOf(row.ConvType, row.ConvId);
    // The row's own key is preferred; only when it is not valid is the key derived from the
    // message's parties and the login user.
    if (!key.Valid()) key = msgConvKeyFromMsgStruct(&probe, loginUserID_);
    if (!key.Valid() || probe.SessionType == constant::SelfCmdSyncChatType || filterMsg(probe, p)) continue;
    const std::string id = opaqueConvID(key.ConvType, key.ConvId);
    if (auto it = itemOf.find(id); it != itemOf.end()) {
      auto& item = items[it->second];
      // The value before the increment is this hit's number from zero; number 0 was taken when the
      // item was created.
      const size_t hit = survivors[it->second]++;
      ++item.MessageCount;
      // In a search over many conversations later hits are only counted, so the list keeps the
      // first one as a sample.
      if (oneConversation && hit >= pageFrom && hit < pageTo) {
        item.MessageList.push_back(converter::LocalChatLogToMsgStruct(row, ctx.get()));
      }
      continue;
    }
    // An item is remembered only after this lookup succeeds, so it runs once per conversation
    // found, but again for each hit of one that fails.
    auto conv = dbGetConversationByKey(ctx, key.ConvType, key.ConvId);
    if (!conv) {
      // A hit without its conversation is dropped, but a cancelled call must not pass for a
      // search that found less.
      if (searchIsCancelled(conv.error())) return std::unexpected(conv.error());
      continue;
    }
    SearchByConversationResult item;
    item.SpaceId = conv->SpaceId;
    item.ShowName = conv->ShowName;
    item.Avatar = conv->Avatar;
    item.LatestMsgSendTime = conv->LastMsgSendTime;
    item.ConvId = key.ConvId;
    item.ConvType = key.ConvType;
    // The first hit is number 0 and belongs to the page only when the page starts at 0. On later
    // pages the item starts with an empty list but still counts the hit.
    if (pageFrom == 0) item.MessageList.push_back(converter::LocalChatLogToMsgStruct(row, ctx.get()));
    item.MessageCount = 1;
    itemOf.emplace(id, items.size());
    items.push_back(std::move(item));
    survivors.push_back(1);
  }

  // The count now becomes that of the page: 45 hits with a count of 20 give 5 on page 3, and on
  // page 4 the item is removed, leaving a total of 0.
  if (pagedInMemory) {
    for (auto& item : items) item.MessageCount = static_cast<int32_t>(item.MessageList.size());
    std::erase_if(items, [](const SearchByConversationResult& item) { return item.MessageList.empty(); });
  }

  SearchLocalMessagesCallback out;
  for (const auto& item : items) out.TotalCount += item.MessageCount;
  // The most recently active conversation comes first; equal times keep the order in which the
  // conversations were met.
  std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) {
    return a.LatestMsgSendTime > b.LatestMsgSendTime;
  });
  out.SearchResultItems = std::move(items);
  return out;
}

}  // namespace pc::conversation_msg
