/*
 * Turns an avatar reference into the path of a local image, trying the cheaper sources first.
 * fetchAvatarLocalPath asks the memo, then looks for the file under the reference's canonical
 * name, and hands over to downloadAvatarToLocal when neither holds a valid image. The download
 * forms an address, fetches into a temporary file, decrypts that file in place, checks the result
 * and renames it. Whether a file may be answered is decided by its content, through
 * avatarFileLooksValid. What is remembered between calls lives in the memo, under the key from
 * avatarCacheKey.
 */
#include "export/api_impl/media/avatar_cache/avatar_download.h"

#include <sys/stat.h>

#include "compat/errcode/errcode.h"
#include "compat/objectstore/object_client.h"
#include "compat/platform/env.h"
#include "export/api_impl/core/guard/inst_ctx.h"
#include "export/api_impl/core/platform_host/instance_host.h"
#include "export/api_impl/core/platform_session/base/access_token.h"
#include "export/api_impl/media/avatar_cache/avatar_files.h"
#include "export/api_impl/media/avatar_cache/avatar_memo.h"
#include "export/api_impl/media/object_download/http_file_download.h"
#include "export/api_impl/media/object_download/local_file_decrypt.h"
#include "export/api_impl/media/object_download/part_files.h"
#include "export/api_impl/media/object_platform/object_api.h"
#include "export/api_impl/media/object_providers/provider_cache.h"
#include "export/api_impl/media/object_providers/provider_memory.h"
#include "export/api_impl/msg/ex/vy_message_ex.h"
#include "tools/text/text.h"

namespace pc::api_impl::avatar_cache {
namespace {

constexpr std::string_view kAvatarWarmOperation = "avatar_dl";

// The list is flat, a name followed by its value, so anything appended to it must come in such
// pairs too.
core::LogArgs avatarRefPairs(const vymodel::AvatarRef& ref) {
  return {"providerId", ref.providerId, "objectKey", ref.objectKey};
}

core::LogArgs avatarFilePairs(const vymodel::AvatarRef& ref, const std::string& path, const AvatarFileCheck& check) {
  core::LogArgs pairs = avatarRefPairs(ref);
  pairs.insert(pairs.end(), {"path", path, "magic", check.magic, "bytes", check.bytes});
  return pairs;
}

core::LogArgs avatarErrPairs(const vymodel::AvatarRef& ref, const errs::Error& err) {
  core::LogArgs pairs = avatarRefPairs(ref);
  pairs.insert(pairs.end(), {"err", errs::Text(err)});
  return pairs;
}

// Tests the pointer before hostOf uses it. The answer decides whether ensureAvatarDownloadURL
// tries to load the providers at all.
bool hasLiveToken(const core::CoreInstancePtr& inst) {
  return inst && !platform_session::liveAccessToken(core_platform_host::hostOf(inst).get()).empty();
}

// A local file named by a provider prefix: answered as it is, only when it is an image.
std::expected<std::string, errs::Error> localAvatarSource(const std::string& path) {
  if (avatarFileLooksValid(path).valid) return path;
  return std::unexpected(errcode::New(errcode::kObjLocal));
}

}  // namespace

void logAvatarHop(const core::CoreInstance* inst, std::string_view tId, std::string_view message,
                  const core::LogArgs& pairs) {
  // The span below refers to args, so args must stay a local that lives until logWrite returns.
  auto [format, args] = core::kvFieldsToLogFormat(message, pairs);
  core::logWrite(inst, core::InstLogKind::I, tId, "", core::LogFormat(format), std::span<const vylog::FmtArg>(args));
}

errs::Error requireAvatarRef(const vymodel::AvatarRef& ref) {
  // Blank covers ids made of spaces as well, because the cache key and the address are built from
  // trimmed ids and would lose them.
  if (text::IsBlank(ref.providerId) || text::IsBlank(ref.objectKey)) return errcode::NewArgs();
  return nullptr;
}

// An object key that is itself an address wins over the provider, so such a reference resolves
// without any provider loaded. The result may also be a local path when the provider's prefix is
// one; downloadAvatarToLocal tells the two apart.
std::string resolveAvatarObjectRef(const vymodel::AvatarRef& ref) {
  const std::string key = text::Trimmed(ref.objectKey);
  if (key.empty()) return {};
  if (msg_ex::isHTTPURL(key)) return key;
  return file_object_platform::joinPublicDownloadURL(object_providers::lookupProviderPrefix(ref.providerId), key);
}

std::string ensureAvatarDownloadURL(const core::CoreInstancePtr& inst, std::string_view tId,
                                    const vymodel::AvatarRef& ref) {
  std::string url = resolveAvatarObjectRef(ref);
  // An address that is already known costs no load. Without an instance or a live token the empty
  // address goes back as it is, and the caller reports the failure.
  if (!url.empty() || !inst || !hasLiveToken(inst)) return url;
  if (auto err = object_providers::ensureProviderCache(guard::instCtx(inst.get(), kAvatarWarmOperation), inst,
                                                       kAvatarWarmOperation)) {
    logAvatarHop(inst.get(), tId, "avatarDownload warmFail", avatarErrPairs(ref, err));
    return {};
  }
  // The load fills the cache that the first attempt found lacking, so the same lookup is repeated.
  // It can still give an empty address when the loaded providers do not include this one.
  url = resolveAvatarObjectRef(ref);
  core::LogArgs pairs = avatarRefPairs(ref);
  pairs.insert(pairs.end(), {"url", objectstore::RedactURL(url)});
  logAvatarHop(inst.get(), tId, "avatarDownload warmOk", pairs);
  return url;
}

std::string lookupExistingAvatarFile(const core::CoreInstance* inst, std::string_view tId,
                                     const vymodel::AvatarRef& ref) {
  const std::string path = avatarCanonicalPath(ref);
  if (path.empty()) return {};
  struct stat st {};
  // A missing file is the normal case and returns without a log line. lstat also sees a dangling
  // link as present, so it reaches the check below, fails it and is dropped instead of being taken
  // for absent.
  if (::lstat(path.c_str(), &st) != 0) return {};
  const AvatarFileCheck check = avatarFileLooksValid(path);
  if (check.valid) return path;
  logAvatarHop(inst, tId, "avatarDownload cacheInvalid", avatarFilePairs(ref, path, check));
  dropInvalidAvatarFile(avatarCacheKey(ref), path);
  return {};
}

// Needs at most one run per reference at a time, since the temporary name depends on the cache key
// alone and two runs would write the same file. The path is not put into the memo here; that is
// left to the caller.
std::expected<std::string, errs::Error> downloadAvatarToLocal(const core::CoreInstancePtr& inst, std::string_view tId,
                                                              const vymodel::AvatarRef& ref) {
  if (auto err = requireAvatarRef(ref)) return std::unexpected(err);
  const core::CoreInstance* in = inst.get();
  // Checked again here because this function can be called without fetchAvatarLocalPath. An
  // invalid file is not deleted at this point; the download simply goes on.
  if (const std::string canonical = avatarCanonicalPath(ref); !canonical.empty()) {
    if (const AvatarFileCheck check = avatarFileLooksValid(canonical); check.valid) {
      logAvatarHop(in, tId, "avatarDownload cacheHit", avatarFilePairs(ref, canonical, check));
      return canonical;
    }
  }
  const std::string url = ensureAvatarDownloadURL(inst, tId, ref);
  if (url.empty()) {
    logAvatarHop(in, tId, "avatarDownload urlEmpty", avatarRefPairs(ref));
    return std::unexpected(errcode::New(errcode::kObjLocal));
  }
  // A local path skips the temporary file, the decryption and the rename, so the provider's own
  // file is answered where it lies.
  if (!msg_ex::isHTTPURL(url)) return localAvatarSource(url);

  auto dir = ensureAvatarSaveDir();
  if (!dir) return std::unexpected(dir.error());
  const std::string final = platform::JoinPath(*dir, avatarLocalFileName(avatarCacheKey(ref)));
  // Built from the final path, so the temporary file is its neighbour and the rename stays inside
  // one directory. The early returns below rely on this object to remove the file.
  file_object_download::DownloadTempFile temp(final + std::string(kAvatarTempSuffix));
  // Both limits are read anew for each download, so a changed value applies from the next one. The
  // defaults come to 10485760 bytes and 30000 milliseconds.
  const file_object_download::HTTPFileLimits limits{
      kAvatarDownloadMaxBytes.load(),
      std::chrono::duration_cast<std::chrono::milliseconds>(kAvatarDownloadTimeLimit.Get())};
  if (auto err = file_object_download::downloadHTTPFileFromCandidates({url}, temp.path(), "", 0, {}, limits)) {
    return std::unexpected(err);
  }
  // Taken for the log alone: the bytes may still be encrypted, so wire.valid says nothing about
  // success and is not tested.
  const AvatarFileCheck wire = avatarFileLooksValid(temp.path());
  core::LogArgs wirePairs = avatarRefPairs(ref);
  wirePairs.insert(wirePairs.end(), {"wireBytes", wire.bytes, "wireMagic", wire.magic});
  logAvatarHop(in, tId, "avatarDownload wire", wirePairs);

  if (auto err = file_object_download::decryptLocalFilePrefix(temp.path(), ref.providerId, ref.objectKey)) {
    logAvatarHop(in, tId, "avatarDownload decryptFail", avatarErrPairs(ref, err));
    return std::unexpected(err);
  }
  const AvatarFileCheck plain = avatarFileLooksValid(temp.path());
  core::LogArgs plainPairs = avatarRefPairs(ref);
  plainPairs.insert(plainPairs.end(), {"plainBytes", plain.bytes, "magic", plain.magic});
  logAvatarHop(in, tId, "avatarDownload decrypted", plainPairs);
  // Tested before the rename, so bytes that are no image do not reach the canonical name, where
  // later lookups would find them.
  if (!plain.valid) return std::unexpected(errcode::New(errcode::kFileLocal));
  if (auto err = temp.RenameTo(final)) return std::unexpected(err);
  return final;
}

std::expected<std::string, errs::Error> fetchAvatarLocalPath(const core::CoreInstancePtr& inst, std::string_view tId,
                                                             const vymodel::AvatarRef& ref) {
  if (!inst) return std::unexpected(errcode::New(errcode::kCoreNotReady));
  if (auto err = requireAvatarRef(ref)) return std::unexpected(err);
  if (std::string remembered = rememberedValidAvatar(inst.get(), tId, ref, "avatarDownload"); !remembered.empty()) {
    return remembered;
  }
  if (const std::string existing = lookupExistingAvatarFile(inst.get(), tId, ref); !existing.empty()) {
    // Remembering the file lets the next call end at the memo, before this lookup.
    persistAvatarLocalPath(avatarCacheKey(ref), existing);
    return existing;
  }
  return downloadAvatarToLocal(inst, tId, ref);
}

std::string rememberedValidAvatar(const core::CoreInstance* inst, std::string_view tId, const vymodel::AvatarRef& ref,
                                  std::string_view hop) {
  const std::string key = avatarCacheKey(ref);
  // The key of two blank ids is not empty, as it still holds the separator, so emptiness has to be
  // tested on the reference.
  const std::string remembered = ref.IsEmpty() ? std::string() : lookupAvatarLocalPathByKey(key);
  if (remembered.empty()) return {};
  const AvatarFileCheck check = avatarFileLooksValid(remembered);
  if (check.valid) {
    logAvatarHop(inst, tId, std::string(hop) + " kvHit", avatarFilePairs(ref, remembered, check));
    return remembered;
  }
  // The check was made before the file is dropped, so the log line below can still give its size
  // and first bytes.
  dropInvalidAvatarFile(key, remembered);
  logAvatarHop(inst, tId, std::string(hop) + " kvInvalid", avatarFilePairs(ref, remembered, check));
  return {};
}

}  // namespace pc::api_impl::avatar_cache
