/*
 * Reads and changes single sessions inside the two JSON maps of an extension record. Both kinds
 * share the same templates: the raw text is decoded in full, one trimmed key is looked up or
 * changed, and a put encodes the whole map again.
 */
#include "export/api_impl/msg/chunk_local_ex/chunk_maps.h"

#include <string>

#include "tools/text/text.h"

namespace pc::api_impl::msg_chunk_local_ex {
namespace {

// A map that does not decode reads as empty; it is replaced whole by the next put.
template <class Map>
Map decodeMap(const jsonx::Raw& raw) {
  Map m;
  if (text::IsBlank(raw.text)) return m;
  // Read may have filled part of the map before it failed, so a fresh empty one is returned
  // instead of m.
  if (jsonx::Read(raw.text, m)) return Map{};
  return m;
}

template <class Map, class Session>
std::optional<Session> getFrom(std::string_view key, const jsonx::Raw& raw) {
  const std::string k = text::Trimmed(key);
  if (k.empty()) return std::nullopt;
  Map m = decodeMap<Map>(raw);
  auto it = m.find(k);
  if (it == m.end()) return std::nullopt;
  // Moving is fine here: m is a local decoded copy, and the record's raw text stays as it is.
  return std::move(it->second);
}

template <class Map, class Session>
void putInto(jsonx::Raw& raw, std::string_view key, const std::optional<Session>& session) {
  const std::string k = text::Trimmed(key);
  if (k.empty()) return;
  Map m = decodeMap<Map>(raw);
  if (session) {
    m[k] = *session;
  } else {
    m.erase(k);
  }
  // Removing the last key leaves an empty Raw rather than the text of an empty map. Removing a key
  // that is absent still rewrites the text from the decoded map.
  raw = m.empty() ? jsonx::Raw{} : jsonx::Raw{jsonx::Write(m)};
}

}  // namespace

std::optional<uploadChunkLocal> getUploadChunkLocal(std::string_view key, const msg_ex::VYMessageEx& ex) {
  return getFrom<UploadChunkMap, uploadChunkLocal>(key, ex.uploadChunkResult);
}

std::optional<downloadChunkLocal> getDownloadChunkLocal(std::string_view key, const msg_ex::VYMessageEx& ex) {
  return getFrom<DownloadChunkMap, downloadChunkLocal>(key, ex.downloadChunkResult);
}

void putUploadChunkLocal(msg_ex::VYMessageEx* ex, std::string_view key, const std::optional<uploadChunkLocal>& s) {
  if (ex) putInto<UploadChunkMap>(ex->uploadChunkResult, key, s);
}

void putDownloadChunkLocal(msg_ex::VYMessageEx* ex, std::string_view key,
                           const std::optional<downloadChunkLocal>& s) {
  if (ex) putInto<DownloadChunkMap>(ex->downloadChunkResult, key, s);
}

}  // namespace pc::api_impl::msg_chunk_local_ex
