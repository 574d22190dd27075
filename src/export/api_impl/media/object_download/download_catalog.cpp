/*
 * Turns the platform's object detail into an ordered list of parts to fetch, and stores that list
 * with a message when one is given. fetchAndStoreDownloadCatalog drives it: fetch the detail,
 * build the catalog, report the object's size, save. The size also feeds the catalog itself, since
 * the last part's plain length is derived from it. isRetryDownloadHTTP is the test a caller
 * applies to a failed part before it asks for a new catalog.
 */
#include "export/api_impl/media/object_download/download_catalog.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "compat/errcode/errcode.h"
#include "export/api_impl/media/object_platform/object_api.h"
#include "export/api_impl/media/object_platform/object_http_error.h"
#include "export/api_impl/media/object_providers/provider_records.h"
#include "export/api_impl/msg/chunk_local_ex/chunk_sessions.h"
#include "tools/text/text.h"

namespace pc::api_impl::file_object_download {
namespace {

namespace fop = file_object_platform;
using msg_chunk_local_ex::downloadChunkLocal;
using msg_chunk_local_ex::downloadChunkPart;

// A missing entry and a blank one both come back empty, so callers need one check before they fall
// back.
std::string catalogMapEntry(const std::map<std::string, std::string>& m, const std::string& key) {
  auto it = m.find(key);
  return it == m.end() ? std::string() : text::Trimmed(it->second);
}

int64_t nonNegative(int64_t v) { return v < 0 ? 0 : v; }

}  // namespace

int64_t originTotalSizeFromSummary(const nlohmann::json& summary) {
  if (!summary.is_object()) return 0;
  auto it = summary.find("originTotalSize");
  if (it == summary.end()) return 0;
  if (it->is_number_integer()) {
    if (it->is_number_unsigned()) {
      const auto u = it->get<uint64_t>();
      // A value above the signed maximum would turn negative in the cast, so it counts as unknown.
      return u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? 0 : static_cast<int64_t>(u);
    }
    return nonNegative(it->get<int64_t>());
  }
  if (it->is_number_float()) {
    const double d = it->get<double>();
    // The bound sits just under the 64-bit signed maximum (about 9.22e18), because casting a
    // double outside that range is undefined. Within it the fraction is dropped: 1500.7 gives
    // 1500.
    if (!std::isfinite(d) || d < 0 || d >= 9.2e18) return 0;
    return static_cast<int64_t>(d);
  }
  if (it->is_string()) {
    const std::string s = text::Trimmed(it->get<std::string>());
    int64_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 10);
    // The whole text must be a number that fits: " 42 " gives 42, while "42 MB", "" and a value
    // too large for 64 bits give 0.
    if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return 0;
    return nonNegative(v);
  }
  return 0;
}

std::expected<downloadChunkLocal, errs::Error> downloadCatalogFromDetail(std::string_view objectId,
                                                                        const fop::objectDetailResponse& detail) {
  if (detail.parts.empty()) return std::unexpected(errcode::New(errcode::kObjLocal));
  std::vector<fop::objectDetailPart> parts = detail.parts;
  // The size calculation below reads the next part's offset, so the order must be settled before
  // the loop.
  std::stable_sort(parts.begin(), parts.end(), [](const fop::objectDetailPart& a, const fop::objectDetailPart& b) {
    return a.partOffset != b.partOffset ? a.partOffset < b.partOffset : a.partIndex < b.partIndex;
  });
  downloadChunkLocal catalog;
  catalog.objectId = text::Trimmed(objectId);
  catalog.providerId = fop::providerIdFromSummary(detail.object);
  const int64_t total = originTotalSizeFromSummary(detail.object);
  const std::string prefix = catalogMapEntry(detail.downloadUrlPrefixes, object_providers::kDefaultEndpoint);
  for (size_t i = 0; i < parts.size(); ++i) {
    const auto& p = parts[i];
    // The summary's provider wins; otherwise the first part in offset order that names one
    // supplies it for the whole catalog.
    if (catalog.providerId.empty()) catalog.providerId = text::Trimmed(p.providerId);
    std::string url = catalogMapEntry(p.publicDownloadUrls, object_providers::kDefaultEndpoint);
    if (url.empty()) url = fop::joinPublicDownloadURL(prefix, p.objectKey);
    if (url.empty() || text::IsBlank(p.objectKey)) return std::unexpected(errcode::New(errcode::kObjLocal));
    downloadChunkPart part;
    part.partIndex = p.partIndex;
    part.partOffset = p.partOffset;
    part.wireSize = p.partSize;
    if (i + 1 < parts.size()) {
      // With offsets 0, 100 and 250 and a total of 300, the plain sizes are 100, 150 and 50. With
      // an unknown total (0) the last one becomes 0, which means "not known" rather than "empty".
      part.plainSize = parts[i + 1].partOffset - p.partOffset;
    } else {
      part.plainSize = p.partOffset < total ? total - p.partOffset : 0;
    }
    part.objectKey = p.objectKey;
    part.downloadUrl = std::move(url);
    catalog.parts.push_back(std::move(part));
  }
  if (catalog.providerId.empty()) return std::unexpected(errcode::New(errcode::kObjLocal));
  return catalog;
}

std::expected<downloadChunkLocal, errs::Error> fetchAndStoreDownloadCatalog(const ccontext::ContextPtr& ctx,
                                                                           std::string_view operationId,
                                                                           std::string_view objectId,
                                                                           core::CoreInstance* inst,
                                                                           const vymodel::Message* msg,
                                                                           int64_t* originTotalSize) {
  auto detail = fop::getObjectDetail(ctx, inst, operationId, objectId);
  if (!detail) return std::unexpected(detail.error());
  auto catalog = downloadCatalogFromDetail(objectId, *detail);
  // A detail that yields no usable catalog ends here, so neither the caller's size nor the stored
  // session is touched.
  if (!catalog) return catalog;
  if (originTotalSize) *originTotalSize = originTotalSizeFromSummary(detail->object);
  if (msg) {
    // A catalog that is not kept costs only the resume of a later attempt.
    (void)msg_chunk_local_ex::saveDownloadChunkSession(inst, operationId, *msg, objectId, *catalog);
  }
  return catalog;
}

bool isRetryDownloadHTTP(const errs::Error& err) {
  auto http = fop::asObjectHTTPError(err);
  // Failures that carry no HTTP status, and statuses such as 500, answer false: new addresses are
  // not expected to cure them.
  if (!http) return false;
  return http->Status == 400 || http->Status == 403 || http->Status == 404;
}

}  // namespace pc::api_impl::file_object_download
