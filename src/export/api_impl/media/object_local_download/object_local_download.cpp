/*
 * Downloads a single object into a local cache folder and answers its path as JSON. The request is
 * first completed to a provider id and object key, which give both the cache file name and the
 * download address. A cached file ends the call early; otherwise the bytes go to a uniquely named
 * temporary file, are decrypted there and are renamed into the cache. Because a cached file is
 * reused by name alone, nothing may reach the final name before the download, decryption and
 * content check have succeeded.
 */
#include "export/api_impl/media/object_local_download/object_local_download.h"

#include <sys/stat.h>

#include "compat/errcode/errcode.h"
#include "compat/platform/env.h"
#include "export/api_impl/core/guard/task_call.h"
#include "export/api_impl/core/params/params.h"
#include "export/api_impl/core/platform_host/instance_host.h"
#include "export/api_impl/core/platform_session/base/access_token.h"
#include "export/api_impl/media/avatar/object_ref.h"
#include "export/api_impl/media/avatar_cache/avatar_files.h"
#include "export/api_impl/media/object_download/http_file_download.h"
#include "export/api_impl/media/object_download/local_file_decrypt.h"
#include "export/api_impl/media/object_download/part_files.h"
#include "export/api_impl/media/object_platform/object_api.h"
#include "export/api_impl/media/object_providers/provider_cache.h"
#include "export/api_impl/media/object_providers/provider_memory.h"
#include "export/api_impl/media/temp/media_temp.h"
#include "tools/text/text.h"

namespace pc::api_impl::object_local_download {
namespace {

constexpr std::string_view kObjectCacheDirName = "object_res";
constexpr std::string_view kObjectCacheHolder = "ParlovaCore-object";

bool isCleanExtByte(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// A regular file (not a link) with content.
bool localObjectReady(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

// Uses only the prefixes already in memory; the caller takes an empty result as a sign that the
// provider list must be loaded.
std::string localObjectURL(const vymodel::AvatarRef& ref) {
  return file_object_platform::joinPublicDownloadURL(object_providers::lookupProviderPrefix(ref.providerId),
                                                     ref.objectKey);
}

std::expected<std::string, errs::Error> downloadObjectToLocal(const guard::TaskCallScope& s,
                                                              const std::string& params) {
  auto p = export_api_impl_params::parseJSONParam<objectDownloadLocalParam>(params);
  if (!p) return std::unexpected(p.error());
  if (!s.inst) return std::unexpected(errcode::New(errcode::kCoreNotReady));
  vymodel::AvatarRef ref{text::Trimmed(p->objectId), text::Trimmed(p->providerId), text::Trimmed(p->objectKey)};
  // Nothing names the object. An object id alone, or an incomplete provider and key pair, goes on
  // to the lookup below.
  if (ref.objectId.empty() && ref.providerId.empty() && ref.objectKey.empty()) {
    return std::unexpected(errcode::NewArgs());
  }
  // Only noted here, because a token is required just for the object lookup and for loading the
  // provider list. A cached file, or a provider whose prefix is known, is served without one.
  const bool token = !platform_session::liveAccessToken(core_platform_host::hostOf(s.inst).get()).empty();
  if (ref.providerId.empty() || ref.objectKey.empty()) {
    if (!token) return std::unexpected(errcode::New(errcode::kNotLoggedIn));
    // The lookup may still leave a field empty, so both are checked again before they are used to
    // build a name.
    ref = avatar::enrichAvatarObjectRef(s.ctx, s.inst.get(), s.tId, ref);
    if (ref.providerId.empty() || ref.objectKey.empty()) return std::unexpected(errcode::NewArgs());
  }

  auto dir = localObjectCacheDir();
  if (!dir) return std::unexpected(dir.error());
  const std::string local =
      platform::JoinPath(*dir, localObjectFileName(ref.providerId, ref.objectKey, p->originObjectExt));
  // No request is made when the file is there; an empty file doesn't count and is downloaded
  // again.
  if (localObjectReady(local)) return jsonx::Write(objectDownloadLocalResult{local});

  std::string url = localObjectURL(ref);
  if (url.empty()) {
    if (!token) return std::unexpected(errcode::New(errcode::kNotLoggedIn));
    // Loads the provider list and asks for the address a second time; if it is still empty, the
    // provider is unknown and the call fails.
    if (auto err = object_providers::ensureProviderCache(s.ctx, s.inst, s.tId)) return std::unexpected(err);
    url = localObjectURL(ref);
    if (url.empty()) return std::unexpected(errcode::New(errcode::kObjLocal));
  }
  // The folder must exist before the temporary file can be created in it.
  if (auto err = media_temp::makeDirs(*dir)) return std::unexpected(err);
  // A name of its own: two calls for one object never write into each other's file.
  auto temp = file_object_download::DownloadTempFile::UniqueBeside(local);
  if (!temp) return std::unexpected(temp.error());
  // From here on, each early return destroys `temp`, which deletes the partial file.
  if (auto err = file_object_download::downloadHTTPFileFromCandidates({url}, temp->path(), "", 0, {})) {
    return std::unexpected(err);
  }
  // Decrypted under the temporary name, so a later call can't find a still encrypted file in the
  // cache.
  if (auto err = file_object_download::decryptLocalFilePrefix(temp->path(), ref.providerId, ref.objectKey)) {
    return std::unexpected(err);
  }
  // An empty result fails here instead of being installed.
  if (!localObjectReady(temp->path())) return std::unexpected(errcode::New(errcode::kFileLocal));
  if (auto err = temp->RenameTo(local)) return std::unexpected(err);
  return jsonx::Write(objectDownloadLocalResult{local});
}

}  // namespace

// ".JPG" gives "jpg" and "tar.gz" gives "targz". Dots and slashes are dropped, so "../x" gives "x"
// and the extension can't add a path step to the file name. An overlong one is discarded whole,
// not cut: 16 characters stay, 17 give "".
std::string cleanObjectExtension(std::string_view ext) {
  std::string_view rest = text::TrimSpace(ext);
  if (rest.starts_with('.')) rest.remove_prefix(1);
  std::string out;
  for (char c : text::ToLowerAscii(rest)) {
    if (isCleanExtByte(c)) out += c;
  }
  return out.size() > kMaxObjectExtLength ? std::string() : out;
}

// Only the holder under the temporary directory is created here; the returned folder itself may
// not exist yet, and downloadObjectToLocal makes it before writing.
std::expected<std::string, errs::Error> localObjectCacheDir() {
  const std::string shared = text::Trimmed(platform::GetAppSharedDir());
  if (!shared.empty()) return platform::JoinPath(shared, kObjectCacheDirName);
  const std::string holder = platform::JoinPath(media_temp::systemTempDir(), kObjectCacheHolder);
  if (auto err = media_temp::ensurePrivateDir(holder)) return std::unexpected(std::move(err));
  return platform::JoinPath(holder, kObjectCacheDirName);
}

// The extension is part of the cache name, so one object asked for as "jpg" and then as "png" is
// downloaded and stored twice.
std::string localObjectFileName(std::string_view providerId, std::string_view objectKey, std::string_view ext) {
  std::string name = avatar_cache::avatarLocalFileName(avatar_cache::avatarCacheKey(providerId, objectKey));
  if (const std::string clean = cleanObjectExtension(ext); !clean.empty()) name += "." + clean;
  return name;
}

void ObjectDownloadLocal(core::Core& c, const std::string& params, const std::string& tId,
                         api_intf::RltCallbackPtr cb) {
  // A download of its own belongs to no space.
  guard::runTaskCall(c, "ObjectDownloadLocal", guard::CallSpaceEntry::kNone, params, tId, cb, &downloadObjectToLocal);
}

}  // namespace pc::api_impl::object_local_download
