/*
 * Downloads an object to a local file in one of two ways. With an object id, a catalog is loaded
 * or fetched, each part goes to its own staging file, and the files are merged into the
 * destination at the end, so an interrupted call can resume from the parts already on disk. With a
 * provider and object key, a single address is fetched straight to the destination, without
 * catalog, staging or refresh. CatalogRun carries the catalog and progress counters from part to
 * part.
 */
#include "export/api_impl/media/object_download/object_download.h"

#include <atomic>
#include <optional>

#include "compat/errcode/errcode.h"
#include "export/api_impl/media/cas/layout.h"
#include "export/api_impl/media/object_download/download_catalog.h"
#include "export/api_impl/media/object_download/part_fetch.h"
#include "export/api_impl/media/object_download/part_files.h"
#include "export/api_impl/media/object_platform/object_api.h"
#include "export/api_impl/media/object_providers/provider_cache.h"
#include "export/api_impl/media/object_providers/provider_memory.h"
#include "export/api_impl/msg/chunk_local_ex/chunk_sessions.h"
#include "tools/text/text.h"
#include "vylog/vylog.h"

namespace pc::api_impl::file_object_download {
namespace {

using msg_chunk_local_ex::downloadChunkLocal;
using msg_chunk_local_ex::downloadChunkPart;

// Atomic because the test hook may change it while downloads run; each direct download reads it
// once.
std::atomic<int64_t>& directObjectMaxBytes() {
  static std::atomic<int64_t> limit{kDirectObjectMaxBytes};
  return limit;
}

int64_t expectedCatalogTotal(const downloadChunkLocal& catalog) {
  int64_t sum = 0;
  // A part of unknown plain size counts with its wire size, so this is an estimate: plain sizes
  // 100 and 100 and a last part of 0 with 70 on the wire give 270.
  for (const auto& p : catalog.parts) sum += p.plainSize > 0 ? p.plainSize : p.wireSize;
  return sum;
}

// One catalog download: the state its steps share.
struct CatalogRun {
  // Filled by position in downloadObjectToFile, so the field order must match that initializer.
  // The references and views borrow the caller's arguments and must not outlive the call.
  const ccontext::ContextPtr& ctx;
  std::string_view operationId;
  std::string objectId;
  std::string taskKey;
  core::CoreInstance* inst;
  const vymodel::Message* msg;
  const msg_progress::MsgProgressIdent& ident;
  downloadChunkLocal catalog;
  std::optional<int64_t> detailTotal;  // the object's size when this call fetched the detail
  int64_t total = 0;
  int64_t done = 0;

  void Report(int64_t current) const {
    if (total > 0) msg_progress::setDownloadProgress(inst, ident, current, total);
  }

  void Store() const {
    // The result is ignored because losing the session costs a later resume, not this download.
    if (msg) (void)msg_chunk_local_ex::saveDownloadChunkSession(inst, operationId, *msg, objectId, catalog);
  }

  // Replaces the whole catalog, so references to its parts held from before are no longer valid.
  // detailTotal stays empty when the size is unknown, which keeps a 0 from being taken as the
  // object's real length.
  errs::Error Fetch() {
    int64_t size = 0;
    auto fresh = fetchAndStoreDownloadCatalog(ctx, operationId, objectId, inst, msg, &size);
    if (!fresh) return fresh.error();
    catalog = std::move(*fresh);
    detailTotal = size > 0 ? std::optional<int64_t>(size) : std::nullopt;
    return nullptr;
  }

  std::expected<int64_t, errs::Error> FetchPart(const downloadChunkPart& part) const {
    ObjectPartFetch f;
    f.url = part.downloadUrl;
    f.wireSize = part.wireSize;
    f.providerId = catalog.providerId;
    f.objectKey = part.objectKey;
    f.taskKey = taskKey;
    f.progressTotal = total;
    // The bytes of the parts already finished. A failed attempt does not change them, so the
    // attempt after a refresh starts from the same base.
    f.doneBefore = done;
    f.inst = inst;
    f.ident = ident;
    f.dest = media_cas::mediaPartStagingFile(objectId, part.objectKey);
    if (f.dest.empty()) return std::unexpected(errcode::New(errcode::kObjLocal));
    return downloadObjectPartToFile(ctx, f);
  }

  // Part i: skipped when its file is complete, else fetched (with the one refresh of the call).
  errs::Error Part(size_t i, bool& refreshed) {
    const downloadChunkPart& part = catalog.parts[i];
    const std::string staging = media_cas::mediaPartStagingFile(objectId, part.objectKey);
    if (staging.empty()) return errcode::New(errcode::kObjLocal);
    // The file on disk decides, not the stored done mark, so a part whose staging file has
    // vanished is fetched again.
    if (partFileReady(staging, part.plainSize)) {
      done += part.plainSize;
      Report(done);
      return nullptr;
    }
    auto plain = FetchPart(part);
    // The flag is shared by all parts of the call: if part 2 gets a 403 the catalog is renewed
    // once, and a 403 on part 5 then ends the download.
    if (!plain && !refreshed && isRetryDownloadHTTP(plain.error())) {
      refreshed = true;
      vylog::Info(ctx.get(), "objectDownload catalog refresh", {"objectId", objectId, "partIndex", part.partIndex});
      // Dropped before the new fetch, so that if the fetch fails the next attempt does not load
      // the same stale addresses.
      if (msg) (void)msg_chunk_local_ex::clearDownloadChunkSession(inst, operationId, *msg, objectId);
      if (auto err = Fetch()) return err;
      // The new catalog may hold fewer parts than the old one. It is indexed afresh below because
      // `part` pointed into the replaced list.
      if (i >= catalog.parts.size()) return errcode::New(errcode::kObjLocal);
      plain = FetchPart(catalog.parts[i]);
    }
    if (!plain) return plain.error();
    downloadChunkPart& stored = catalog.parts[i];
    // The measured size replaces the derived one, which may have been 0 for the last part; a
    // resumed call compares the staging file with this value.
    stored.plainSize = *plain;
    stored.done = true;
    Store();
    done += *plain;
    Report(done);
    return nullptr;
  }
};

}  // namespace

errs::Error downloadObjectToFile(const ccontext::ContextPtr& ctx, std::string_view operationId,
                                 std::string_view objectId, const std::string& destPath, std::string_view taskKey,
                                 int64_t knownTotal, core::CoreInstance* inst, const vymodel::Message* msg,
                                 const msg_progress::MsgProgressIdent& ident) {
  CatalogRun run{ctx, operationId, text::Trimmed(objectId), std::string(taskKey), inst, msg, ident, {}, {}, 0, 0};
  if (run.objectId.empty()) return errcode::NewArgs();
  std::optional<downloadChunkLocal> stored;
  if (msg) stored = msg_chunk_local_ex::loadDownloadChunkSession(inst, operationId, *msg, run.objectId);
  // A stored catalog is used as it is, addresses included, and if they have gone stale the refresh
  // in Part renews them.
  if (stored && stored->catalogReady(run.objectId)) {
    run.catalog = std::move(*stored);
  } else if (auto err = run.Fetch()) {
    return err;
  }
  // Fixed here for the whole run; a refresh halfway does not change the total that progress is
  // measured against.
  run.total = knownTotal > 0 ? knownTotal : expectedCatalogTotal(run.catalog);
  bool refreshed = false;
  for (size_t i = 0; i < run.catalog.parts.size(); ++i) {
    if (auto err = run.Part(i, refreshed)) return err;
  }
  // An estimated total may differ from the bytes counted, say 264 of 270, so progress is brought
  // to its end explicitly before the merge.
  run.Report(run.total);
  return mergePartFilesToDest(run.objectId, run.catalog, destPath, run.detailTotal);
}

errs::Error downloadDirectObjectToFile(const ccontext::ContextPtr& ctx, std::string_view operationId,
                                       std::string_view accessToken, std::string_view providerId,
                                       std::string_view objectKey, const std::string& destPath,
                                       std::string_view taskKey, int64_t knownSize, core::CoreInstance* inst,
                                       const msg_progress::MsgProgressIdent& ident) {
  const std::string provider = text::Trimmed(providerId);
  const std::string key = text::Trimmed(objectKey);
  if (provider.empty() || key.empty()) return errcode::NewArgs();
  if (!text::IsBlank(accessToken) && inst) {
    (void)object_providers::ensureProviderCache(ctx, inst->weak_from_this().lock(), operationId);
  }
  ObjectPartFetch f;
  f.url = file_object_platform::joinPublicDownloadURL(object_providers::lookupProviderPrefix(provider), key);
  if (f.url.empty()) return errcode::New(errcode::kObjLocal);
  f.maxWireBytes = directObjectMaxBytes().load();
  f.providerId = provider;
  f.objectKey = key;
  f.taskKey = std::string(taskKey);
  f.progressTotal = knownSize;
  f.inst = inst;
  f.ident = ident;
  f.dest = destPath;
  auto plain = downloadObjectPartToFile(ctx, f);
  if (!plain) return plain.error();
  // Without a known size the bytes actually written serve as both current and total, so the last
  // report is still a complete one.
  const int64_t size = knownSize > 0 ? knownSize : *plain;
  if (size > 0) msg_progress::setDownloadProgress(inst, ident, size, size);
  return nullptr;
}

namespace testing_hooks {
void SetDirectObjectMaxBytes(int64_t limit) {
  // Zero or a negative limit restores the default, which lets a test undo its change.
  directObjectMaxBytes().store(limit > 0 ? limit : kDirectObjectMaxBytes);
}
}  // namespace testing_hooks

}  // namespace pc::api_impl::file_object_download
