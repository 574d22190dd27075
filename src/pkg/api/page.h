// Collecting every page of a list route.
#pragma once

#include <expected>
#include <functional>
#include <vector>

#include "pkg/network/paged.h"

namespace pc::api {

inline constexpr int32_t kPageSize = 200;

// Pages of `showNumber` (200 when below 1) from page 1 on, whatever page number the request held,
// until a page shorter than the page size. No partial list on failure. A server that keeps
// answering full pages is cut off after 1,000 pages or 200,000 items with an error.
template <network::PagedRequest Req, class Resp, class Item>
std::expected<std::vector<Item>, errs::Error> Page(
    Req request, const ccontext::ContextPtr& ctx,
    const std::function<std::expected<Resp, errs::Error>(const ccontext::ContextPtr&, const Req&)>& call,
    const std::function<std::vector<Item>(const Resp&)>& items) {
  auto& pagination = request.Pagination.Mut();
  if (pagination.ShowNumber < 1) pagination.ShowNumber = kPageSize;
  const int32_t size = pagination.ShowNumber;
  std::vector<Item> all;
  for (int page = 1;; ++page) {
    if (page > network::kMaxPages || static_cast<int64_t>(all.size()) >= network::kMaxPagedItems) {
      return std::unexpected(network::PagedBoundError("page", page - 1, static_cast<int64_t>(all.size())));
    }
    request.Pagination.Mut().PageNumber = page;
    auto resp = call(ctx, request);
    if (!resp) return std::unexpected(resp.error());
    std::vector<Item> got = items(*resp);
    const size_t n = got.size();
    all.insert(all.end(), std::make_move_iterator(got.begin()), std::make_move_iterator(got.end()));
    if (static_cast<int64_t>(n) < size) return all;
  }
}

// Page over one route's Invoke.
template <class ApiT, class Item>
std::expected<std::vector<Item>, errs::Error> PageOf(
    const ApiT& route, typename ApiT::Request request, const ccontext::ContextPtr& ctx,
    const std::function<std::vector<Item>(const typename ApiT::Response&)>& items) {
  using Req = typename ApiT::Request;
  using Resp = typename ApiT::Response;
  std::function<std::expected<Resp, errs::Error>(const ccontext::ContextPtr&, const Req&)> call =
      [&route](const ccontext::ContextPtr& c, const Req& r) { return route.Invoke(c, r); };
  return Page<Req, Resp, Item>(std::move(request), ctx, call, items);
}

}  // namespace pc::api
