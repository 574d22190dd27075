// Makes the local rows of one kind of record agree with the list the server returned, reporting
// each row's fate through notice callbacks, and rebuilds all rows of one entity from a paged route.
// The reconciler stores nothing itself: every write goes through callbacks its owner supplies.
#pragma once

#include <concepts>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "pkg/ccontext/context.h"
#include "tools/errs/errs.h"
#include "tools/jsonx/jsonx.h"
#include "vylog/vylog.h"

namespace pc::protocol::sdkws {
struct RequestPagination;
}

namespace pc::syncer {

// Notice states, with the rows each passes (first, second):
inline constexpr int StateUnchanged = 0;  // on both sides and equal: (local, server)
inline constexpr int StateInsert = 1;     // server only: (server, none)
inline constexpr int StateUpdate = 2;     // on both sides, different: (server, local)
inline constexpr int StateDelete = 3;     // local only: (none, local)

using Ctx = ccontext::ContextPtr;

// The first request of a full synchronisation, over whichever request record its route takes
// (page_request.h makes one from a record).
template <class R, class S>
class PagedRequest {
 public:
  using Split = std::function<std::vector<R>(const S&)>;
  using BatchInsert = std::function<errs::Error(const Ctx&, const std::vector<R>&)>;
  using Insert = std::function<errs::Error(const Ctx&, const R&)>;

  virtual ~PagedRequest() = default;
  virtual protocol::sdkws::RequestPagination GetPagination() const = 0;
  // Posts the pages to `route` from page 1 on and stores each (network::FetchAndInsertPagedData).
  virtual errs::Error FetchAndInsert(const Ctx& ctx, std::string_view route, const Split& split,
                                     const BatchInsert& batchInsert, const Insert& insert, int64_t limit) const = 0;
};

namespace detail {

// "pc::model_struct::LocalGroup" for that type.
std::string TypeName(const std::type_info& type);
// "invalid params", logged at error level with the row type.
errs::Error InvalidParams(std::string_view type);
// `what` with the pairs err=<cause's text> and type=<row type> appended.
errs::Error FullSyncError(std::string_view what, const errs::Error& cause, std::string_view type);
errs::Error FullSyncNotConfigured(std::string_view type);

// How a row shows in log lines: its JSON form when it has one.
template <class R>
nlohmann::json RowLog(const R& row) {
  if constexpr (jsonx::Record<R>) {
    return nlohmann::json::parse(jsonx::Write(row), nullptr, false);
  } else if constexpr (std::is_constructible_v<nlohmann::json, const R&>) {
    return nlohmann::json(row);
  } else {
    return "<row>";
  }
}

}  // namespace detail

// R: the row record, compared field by field with == unless an `equal` is given; S: the answer of
// the paged route; K: the key pairing a server row with a local row (ordered with <).
template <class R, class S, class K>
  requires std::equality_comparable<R> && std::totally_ordered<K>
class Syncer {
 public:
  using InsertFunc = std::function<errs::Error(const Ctx&, const R& row)>;
  using UpdateFunc = std::function<errs::Error(const Ctx&, const R& server, const R& local)>;
  using DeleteFunc = std::function<errs::Error(const Ctx&, const R& local)>;
  using BatchInsertFunc = std::function<errs::Error(const Ctx&, const std::vector<R>& rows)>;
  using DeleteAllFunc = std::function<errs::Error(const Ctx&, const std::string& entityID)>;
  // A row that the state does not pass is null.
  using NoticeFunc = std::function<errs::Error(const Ctx&, int state, const R* first, const R* second)>;
  using EqualFunc = std::function<bool(const R& server, const R& local)>;
  using UUIDFunc = std::function<K(const R& row)>;
  using BatchPageReqFunc = std::function<std::shared_ptr<const PagedRequest<R, S>>(const std::string& entityID)>;
  using BatchPageRespConvertFunc = std::function<std::vector<R>(const S& resp)>;
  using Option = std::function<void(Syncer&)>;

  static Option WithInsert(InsertFunc f) { return Set(&Syncer::insert_, std::move(f)); }
  static Option WithUpdate(UpdateFunc f) { return Set(&Syncer::update_, std::move(f)); }
  static Option WithDelete(DeleteFunc f) { return Set(&Syncer::delete_, std::move(f)); }
  static Option WithBatchInsert(BatchInsertFunc f) { return Set(&Syncer::batchInsert_, std::move(f)); }
  static Option WithDeleteAll(DeleteAllFunc f) { return Set(&Syncer::deleteAll_, std::move(f)); }
  static Option WithNotice(NoticeFunc f) { return Set(&Syncer::notice_, std::move(f)); }
  static Option WithEqual(EqualFunc f) { return Set(&Syncer::equal_, std::move(f)); }
  static Option WithUUID(UUIDFunc f) { return Set(&Syncer::uuid_, std::move(f)); }
  static Option WithBatchPageReq(BatchPageReqFunc f) { return Set(&Syncer::batchPageReq_, std::move(f)); }
  static Option WithBatchPageRespConvertFunc(BatchPageRespConvertFunc f) {
    return Set(&Syncer::batchPageRespConvertFunc_, std::move(f));
  }
  static Option WithReqApiRouter(std::string route) { return Set(&Syncer::reqApiRouter_, std::move(route)); }
  static Option WithFullSyncLimit(int64_t limit) { return Set(&Syncer::fullSyncLimit_, limit); }

  // Applies the options in order; insert, update, delete and uuid are required ("invalid params",
  // logged, when one is missing).
  static std::expected<Syncer, errs::Error> New2(const std::vector<Option>& options) {
    Syncer s;
    for (const auto& option : options) {
      if (option) option(s);
    }
    s.ts_ = detail::TypeName(typeid(R));
    if (!s.insert_ || !s.update_ || !s.delete_ || !s.uuid_) return std::unexpected(detail::InvalidParams(s.ts_));
    return s;
  }

  // Server rows are visited in their order; a key given twice by the local list takes its later
  // row. The first failing callback ends the run with its error; what was written stays.
  // skipDeletion keeps local rows the server lacks; skipNotice suppresses every notice.
  errs::Error Sync(const Ctx& ctx, const std::vector<R>& serverData, const std::vector<R>& localData,
                   const NoticeFunc& notice, bool skipDeletion = false, bool skipNotice = false) const {
    errs::Error err = sync(ctx, serverData, localData, notice, skipDeletion, skipNotice);
    if (err) {
      vylog::Error(ctx.get(), "sync failed", err, {"type", ts_});
    } else {
      vylog::Debug(ctx.get(), "sync success", {"type", ts_});
    }
    return err;
  }

  // Deletes every local row of the entity, then stores the route's pages as they arrive.
  errs::Error FullSync(const Ctx& ctx, const std::string& entityID) const {
    errs::Error err = fullSync(ctx, entityID);
    if (err) {
      vylog::Error(ctx.get(), "full sync failed", err, {"type", ts_});
    } else {
      vylog::Debug(ctx.get(), "full sync success", {"type", ts_});
    }
    return err;
  }

  // The printable name of the row type.
  const std::string& Type() const { return ts_; }

 private:
  Syncer() = default;

  template <class M, class V>
  static Option Set(M Syncer::*field, V value) {
    return [field, value = std::move(value)](Syncer& s) { s.*field = value; };
  }

  errs::Error sync(const Ctx& ctx, const std::vector<R>& serverData, const std::vector<R>& localData,
                   const NoticeFunc& notice, bool skipDeletion, bool skipNotice) const {
    if (serverData.empty() && localData.empty()) {
      vylog::Debug(ctx.get(), "sync both the server and client are empty", {"type", ts_});
      return nullptr;
    }
    std::map<K, const R*> localMap;
    for (const R& row : localData) localMap[uuid_(row)] = &row;

    for (const R& server : serverData) {
      auto it = localMap.find(uuid_(server));
      if (it != localMap.end()) {
        const R& local = *it->second;
        localMap.erase(it);
        if (!eq(server, local)) {
          vylog::Debug(ctx.get(), "sync update", {"type", ts_, "server", Row(server), "local", Row(local)});
          if (auto err = update_(ctx, server, local)) {
            Failed(ctx, "sync update failed", err, &server, &local);
            return err;
          }
          if (skipNotice) continue;
          if (auto err = onNotice(ctx, StateUpdate, &server, &local, notice)) {
            Failed(ctx, "sync notice update failed", err, &server, &local);
            return err;
          }
        } else if (!skipNotice) {
          if (auto err = onNotice(ctx, StateUnchanged, &local, &server, notice)) {
            Failed(ctx, "sync notice unchanged failed", err, &server, &local);
            return err;
          }
        }
        continue;
      }
      vylog::Debug(ctx.get(), "sync insert", {"type", ts_, "server", Row(server)});
      if (auto err = insert_(ctx, server)) {
        Failed(ctx, "sync insert failed", err, &server, nullptr);
        return err;
      }
      if (skipNotice) continue;
      if (auto err = onNotice(ctx, StateInsert, &server, nullptr, notice)) {
        Failed(ctx, "sync notice insert failed", err, &server, nullptr);
        return err;
      }
    }

    if (skipDeletion) return nullptr;
    nlohmann::json remaining = nlohmann::json::array();
    for (const auto& [key, row] : localMap) remaining.push_back(Row(*row));
    vylog::Debug(ctx.get(), "sync delete", {"type", ts_, "localMap", std::move(remaining)});
    for (const auto& [key, row] : localMap) {
      if (auto err = delete_(ctx, *row)) {
        Failed(ctx, "sync delete failed", err, nullptr, row);
        return err;
      }
      if (skipNotice) continue;
      if (auto err = onNotice(ctx, StateDelete, nullptr, row, notice)) {
        Failed(ctx, "sync notice delete failed", err, nullptr, row);
        return err;
      }
    }
    return nullptr;
  }

  // The instance's notice first; the caller's only when that one succeeded.
  errs::Error onNotice(const Ctx& ctx, int state, const R* first, const R* second, const NoticeFunc& notice) const {
    if (notice_) {
      if (auto err = notice_(ctx, state, first, second)) return err;
    }
    return notice ? notice(ctx, state, first, second) : nullptr;
  }

  bool eq(const R& server, const R& local) const { return equal_ ? equal_(server, local) : server == local; }

  errs::Error fullSync(const Ctx& ctx, const std::string& entityID) const {
    if (!deleteAll_ || !batchInsert_ || !batchPageReq_ || !batchPageRespConvertFunc_)
      return detail::FullSyncNotConfigured(ts_);
    if (auto err = deleteAll_(ctx, entityID)) return detail::FullSyncError("full sync delete all failed", err, ts_);
    auto request = batchPageReq_(entityID);
    if (!request) return detail::FullSyncNotConfigured(ts_);
    if (auto err = request->FetchAndInsert(ctx, reqApiRouter_, batchPageRespConvertFunc_, batchInsert_, insert_,
                                           fullSyncLimit_))
      return detail::FullSyncError("full sync batch insert failed", err, ts_);
    return nullptr;
  }

  static nlohmann::json Row(const R& row) { return detail::RowLog(row); }

  void Failed(const Ctx& ctx, std::string_view what, const errs::Error& err, const R* server, const R* local) const {
    vylog::KV kv{"type", ts_};
    if (server) kv.insert(kv.end(), {"server", Row(*server)});
    if (local) kv.insert(kv.end(), {"local", Row(*local)});
    vylog::Error(ctx.get(), what, err, kv);
  }

  InsertFunc insert_;
  UpdateFunc update_;
  DeleteFunc delete_;
  BatchInsertFunc batchInsert_;
  DeleteAllFunc deleteAll_;
  NoticeFunc notice_;
  EqualFunc equal_;
  UUIDFunc uuid_;
  BatchPageReqFunc batchPageReq_;
  BatchPageRespConvertFunc batchPageRespConvertFunc_;
  std::string reqApiRouter_;
  std::string ts_;
  int64_t fullSyncLimit_ = 0;
};

}  // namespace pc::syncer
