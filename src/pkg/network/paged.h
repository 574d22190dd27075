// Paging through list routes: requests that carry a pagination record, and the full
// synchronisation that stores each page as it arrives.
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "pkg/network/api_post.h"
#include "protocol/sdkws/sdkws.h"

namespace pc::network {

// A request record with a pagination record (page number and page size).
template <class Req>
concept PagedRequest = requires(Req& r) {
  { r.Pagination.Mut() } -> std::same_as<protocol::sdkws::RequestPagination&>;
};

// However the server answers, no list is fetched past these bounds.
inline constexpr int kMaxPages = 1000;
inline constexpr int64_t kMaxPagedItems = 200000;
inline constexpr int32_t kFetchPageSize = 50;

// The text an item is shown with in an error.
template <class Item>
std::string ItemText(const Item& item) {
  if constexpr (Body<Item>) {
    auto t = BodyCodec<Item>::Encode(item);
    return t ? *t : std::string("?");
  } else {
    return "?";
  }
}

errs::Error PagedBoundError(std::string_view route, int pages, int64_t items);

// Full synchronisation of one list: pages of `showNumber` (50 when below 1) from page 1 on, each
// stored with `batchInsert`, falling back to `insert` one by one when the batch fails. Stops after
// a short page, or once `maxCount` items (when above 0) were fetched. A request error ends it with
// that error (what was stored stays); single-insert failures are reported together at the end as
// "batch insert failed due to data exception" around the first of them.
template <Body Resp, class Item, PagedRequest Req>
  requires Body<Req>
errs::Error FetchAndInsertPagedData(const ccontext::ContextPtr& ctx, std::string_view route, Req req,
                                    const std::function<std::vector<Item>(const Resp&)>& split,
                                    const std::function<errs::Error(const ccontext::ContextPtr&,
                                                                    const std::vector<Item>&)>& batchInsert,
                                    const std::function<errs::Error(const ccontext::ContextPtr&, const Item&)>& insert,
                                    int64_t maxCount) {
  auto& pagination = req.Pagination.Mut();
  if (pagination.ShowNumber < 1) pagination.ShowNumber = kFetchPageSize;
  std::vector<errs::Error> itemErrs;
  int64_t total = 0;
  for (int page = 1;; ++page) {
    if (page > kMaxPages || total >= kMaxPagedItems) return PagedBoundError(route, page - 1, total);
    req.Pagination.Mut().PageNumber = page;
    auto resp = CallApi<Resp>(ctx, route, req);
    if (!resp) return resp.error();
    std::vector<Item> items = split(*resp);
    if (auto batchErr = batchInsert(ctx, items)) {
      for (const Item& item : items) {
        if (auto err = insert(ctx, item)) itemErrs.push_back(errs::New(errs::Text(err), {"item", ItemText(item)}));
      }
    }
    total += static_cast<int64_t>(items.size());
    if (static_cast<int64_t>(items.size()) < req.Pagination->ShowNumber) break;
    if (maxCount > 0 && total >= maxCount) break;
  }
  if (!itemErrs.empty()) return errs::WrapMsg(itemErrs.front(), "batch insert failed due to data exception");
  return nullptr;
}

}  // namespace pc::network
