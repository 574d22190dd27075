// The answers of the search calls: the text as the results encode, the log form written from the
// results themselves (only what reaches the log's cut) instead of decoding that text again.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "compat/vymodel/msg_calls.h"
#include "export/api_intf/rlt_callback.h"

namespace pc::api_impl::msg_search {

// Results keyed by business type in decimal.
using SearchResultsByType = std::map<std::string, std::vector<vymodel::SearchResultItem>>;

// What SanitizePayload gives the text jsonx::Write makes of the same results.
std::string searchResultsLogForm(const std::vector<vymodel::SearchResultItem>& items);
std::string searchResultsLogForm(const SearchResultsByType& byType);

// Answers the results' text ("[]" or "{}" when there are none).
void answerSearchResults(const api_intf::RltCallbackPtr& cb, const std::vector<vymodel::SearchResultItem>& items);
void answerSearchResults(const api_intf::RltCallbackPtr& cb, const SearchResultsByType& byType);

}  // namespace pc::api_impl::msg_search
