// The first request of a full synchronisation made from a request record of the messaging API.
#pragma once

#include <memory>
#include <utility>

#include "pkg/network/paged.h"
#include "pkg/syncer/syncer.h"

namespace pc::syncer {

template <class R, class S, network::PagedRequest Req>
  requires network::Body<Req> && network::Body<S>
class RecordPagedRequest final : public PagedRequest<R, S> {
 public:
  using Base = PagedRequest<R, S>;
  explicit RecordPagedRequest(Req req) : req_(std::move(req)) {}

  protocol::sdkws::RequestPagination GetPagination() const override { return *req_.Pagination; }

  errs::Error FetchAndInsert(const Ctx& ctx, std::string_view route, const typename Base::Split& split,
                             const typename Base::BatchInsert& batchInsert, const typename Base::Insert& insert,
                             int64_t limit) const override {
    return network::FetchAndInsertPagedData<S, R, Req>(ctx, route, req_, split, batchInsert, insert, limit);
  }

 private:
  Req req_;
};

// The request record `req` as the first request of a full synchronisation of R rows from S answers.
template <class R, class S, class Req>
std::shared_ptr<const PagedRequest<R, S>> MakePagedRequest(Req req) {
  return std::make_shared<const RecordPagedRequest<R, S, Req>>(std::move(req));
}

}  // namespace pc::syncer
