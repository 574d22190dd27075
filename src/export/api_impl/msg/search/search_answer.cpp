/*
 * Answers a finished local search with the results' JSON text and, for the log, a second form
 * written straight from the same structs. Both public overloads go through one template that picks
 * the fixed empty answer or hands the callback the text plus a function for the log form. That
 * function runs the log writers, which stop adding results once the writer reports it is full.
 */
#include "export/api_impl/msg/search/search_answer.h"

#include "compat/logutil/log_form_writer.h"
#include "export/api_model/deal_rlt_callback.h"
#include "tools/jsonx/jsonx.h"
#include "tools/jsonx/tree.h"

namespace pc::api_impl::msg_search {
namespace {

// The members in the order a decoded body sorts them; optional texts left out when empty, as the
// record's encoding leaves them out. The page's messages are already a tree and are not copied.
void writeResultItem(logutil::LogFormWriter& w, const vymodel::SearchResultItem& item) {
  // A new member belongs at its alphabetical place here, as "list" stands before "nodeId";
  // elsewhere the log form would no longer match the order of a decoded body.
  w.BeginObject();
  w.PlainKey("avatar");
  w.Json(jsonx::ToTree(item.avatar));
  w.PlainKey("bizType");
  w.Int(item.bizType);
  w.PlainKey("convId");
  w.String(item.convId);
  w.PlainKey("convType");
  w.Int(item.convType);
  w.PlainKey("count");
  w.Int(item.count);
  w.PlainKey("list");
  w.Json(item.list);
  w.PlainKey("nodeId");
  w.String(item.nodeId);
  if (!item.showName.empty()) {
    w.PlainKey("showName");
    w.String(item.showName);
  }
  if (!item.spaceId.empty()) {
    w.PlainKey("spaceId");
    w.String(item.spaceId);
  }
  w.EndObject();
}

void writeResultItems(logutil::LogFormWriter& w, const std::vector<vymodel::SearchResultItem>& items) {
  w.BeginArray();
  for (const auto& item : items) {
    if (w.Full()) break;
    writeResultItem(w, item);
  }
  w.EndArray();
}

template <class Results>
void answerResults(const api_intf::RltCallbackPtr& cb, const Results& results, const char* none) {
  if (results.empty()) return api_model::DealRltCallback("", cb, std::string(none), nullptr);
  if (!cb) return;
  // The function holds `results` by reference, so it may run only until this call returns; the
  // caller's vector or map may be gone afterwards.
  cb->OnSuccessWithLogForm(jsonx::Write(results), [&results] { return searchResultsLogForm(results); });
}

}  // namespace

std::string searchResultsLogForm(const std::vector<vymodel::SearchResultItem>& items) {
  logutil::LogFormWriter w;
  writeResultItems(w, items);
  return w.Take();
}

std::string searchResultsLogForm(const SearchResultsByType& byType) {
  logutil::LogFormWriter w;
  w.BeginObject();
  for (const auto& [type, items] : byType) {
    if (w.Full()) break;
    w.Key(type);
    writeResultItems(w, items);
  }
  w.EndObject();
  return w.Take();
}

void answerSearchResults(const api_intf::RltCallbackPtr& cb, const std::vector<vymodel::SearchResultItem>& items) {
  answerResults(cb, items, "[]");
}

void answerSearchResults(const api_intf::RltCallbackPtr& cb, const SearchResultsByType& byType) {
  answerResults(cb, byType, "{}");
}

}  // namespace pc::api_impl::msg_search
