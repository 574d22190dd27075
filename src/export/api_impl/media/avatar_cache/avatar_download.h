// One avatar reference turned into a local image file: a remembered or already present file, else a
// download from the provider's public prefix (or from the object key when it is itself an address),
// decrypted, checked to be a JPEG or PNG and renamed into the avatar directory. Every download is
// bounded in time and size, so no waiter of a reference waits forever on a stalled transfer.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "compat/vymodel/ids.h"
#include "export/api_impl/core/instance/core_instance.h"
#include "export/api_impl/core/instance/instance_log.h"
#include "pkg/timer/timing_constant.h"
#include "tools/errs/errs.h"

namespace pc::api_impl::avatar_cache {

// The whole download of one avatar (tests shorten it).
inline constinit timer::TimingConstant kAvatarDownloadTimeLimit{std::chrono::seconds(30)};
// More wire bytes than this fail the download (tests lower it).
inline constinit std::atomic<int64_t> kAvatarDownloadMaxBytes{10 * 1024 * 1024};

// An info line of the instance's log (the process log without one): the message and its key=value
// pairs.
void logAvatarHop(const core::CoreInstance* inst, std::string_view tId, std::string_view message,
                  const core::LogArgs& pairs);

// 50110 unless the trimmed provider id and object key are both non-empty.
errs::Error requireAvatarRef(const vymodel::AvatarRef& ref);

// The trimmed object key when it is an http(s) address; else the provider's public prefix joined
// with the key ("" when no prefix is known). The object id is not used.
std::string resolveAvatarObjectRef(const vymodel::AvatarRef& ref);
// The address, after loading the node's providers once (operation "avatar_dl") when none could be
// formed and the instance holds a live token; "" when still none.
std::string ensureAvatarDownloadURL(const core::CoreInstancePtr& inst, std::string_view tId,
                                    const vymodel::AvatarRef& ref);

// The reference's file in the avatar directory when it is a valid image; an invalid one is deleted
// and forgotten. "" otherwise.
std::string lookupExistingAvatarFile(const core::CoreInstance* inst, std::string_view tId,
                                     const vymodel::AvatarRef& ref);

// The canonical file when valid, else a download. An address that is no http(s) address names a
// local file, answered only when it is a regular JPEG or PNG file (50133 otherwise), never copied or
// deleted. Failures: 50133 without an address, 50127 without an avatar directory, the download's
// error ("download http <status>", 50105 when stalled or past the time limit, 50133 above the
// byte cap), the decryption's error, 50126 when the decrypted file is no JPEG or PNG; the temporary
// file is gone after every failure.
std::expected<std::string, errs::Error> downloadAvatarToLocal(const core::CoreInstancePtr& inst, std::string_view tId,
                                                              const vymodel::AvatarRef& ref);

// The remembered path of the reference when its file is a valid image (logged "<hop> kvHit"); a
// remembered invalid file is dropped (logged "<hop> kvInvalid") and "" answered, as without one.
std::string rememberedValidAvatar(const core::CoreInstance* inst, std::string_view tId, const vymodel::AvatarRef& ref,
                                  std::string_view hop);

// 50103 without an instance; a remembered valid file, a valid canonical file (then remembered), or
// downloadAvatarToLocal. A remembered invalid file is dropped first.
std::expected<std::string, errs::Error> fetchAvatarLocalPath(const core::CoreInstancePtr& inst, std::string_view tId,
                                                             const vymodel::AvatarRef& ref);

}  // namespace pc::api_impl::avatar_cache
