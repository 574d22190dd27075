/*
 * Builds the paths and file names of the upload from folders, account text and an instant. Two
 * calendars are in use: hourly log names follow the log package's fixed zone, while the host-log
 * month and the archive stamp follow local time, so the same instant can show different dates.
 */
#include "export/api_impl/media/log_upload/log_upload_paths.h"

#include <filesystem>

#include <fmt/format.h>

#include "compat/platform/env.h"
#include "tools/text/utf8_prefix.h"
#include "vylog/entry.h"

namespace pc::api_impl::log_upload_service {
namespace {

constexpr std::string_view kLogZipPrefix = "log_";
constexpr std::string_view kLogZipPlatform = "_darwin_";
constexpr std::string_view kLogZipSuffix = ".zip";

CivilTime logZoneCivil(WallTime t) {
  return civilAtOffset(t, static_cast<int32_t>(vylog::kLogZoneOffset.count()));
}

}  // namespace

std::string logFolderOf(std::string_view sharedDir) { return platform::JoinPath(sharedDir, kLogFolderName); }

std::string hostLogSourcePath(std::string_view appLogDir, WallTime now) {
  if (appLogDir.empty()) return {};
  const CivilTime c = localCivil(now);
  // March 2026 gives "20263" and December "202612"; padding the month would point to another
  // folder.
  const std::string month = fmt::format("{:04}{}", c.year, c.month);
  return platform::JoinPath(platform::JoinPath(appLogDir, month), kMainLogName);
}

std::string getCrashFileDir(std::string_view baseDir) {
  if (baseDir.empty()) return {};
  const std::filesystem::path base = std::filesystem::path(baseDir).lexically_normal();
  // A trailing slash leaves an empty last component, so one more step up is needed: "/a/b" and
  // "/a/b/" both give "/a".
  std::filesystem::path parent = base.has_filename() ? base.parent_path() : base.parent_path().parent_path();
  return (parent / "crash" / "pending").string();
}

std::string hourlyLogNameDash(WallTime t) {
  const CivilTime c = logZoneCivil(t);
  return fmt::format("log-{:04}{:02}{:02}-{:02}.log", c.year, c.month, c.day, c.hour);
}

// 20:30 UTC on 2026-12-15 is already hour 04 of the next day in this zone: "log.2026-12-16_04".
std::string hourlyLogNameDot(WallTime t) {
  const CivilTime c = logZoneCivil(t);
  return fmt::format("log.{:04}-{:02}-{:02}_{:02}", c.year, c.month, c.day, c.hour);
}

std::string plainNamePart(std::string_view part) {
  std::string out(part);
  for (char& ch : out) {
    // Unsigned, so that UTF-8 bytes from 0x80 up do not turn negative and pass for control
    // characters.
    const auto u = static_cast<unsigned char>(ch);
    if (ch == '/' || ch == '\\' || ch == ':' || u < 0x20 || u == 0x7F) ch = '_';
  }
  return out;
}

std::string logZipFileName(std::string_view nickname, std::string_view accountId, WallTime now) {
  const std::string stamp = localArchiveStamp(now);
  std::string nick = plainNamePart(nickname);
  std::string account = plainNamePart(accountId);
  // The fixed parts take 4 + 1 + 8 + 15 + 4 = 32 bytes, which leaves 223 for nickname and account
  // id.
  const size_t fixed = kLogZipPrefix.size() + 1 + kLogZipPlatform.size() + stamp.size() + kLogZipSuffix.size();
  const size_t room = kMaxFileNameBytes - fixed;
  if (nick.size() + account.size() > room) {
    // The account id is served first: 23 bytes of it leave 200 for the nickname, and 223 or more
    // leave none.
    const size_t accountRoom = std::min(account.size(), room);
    nick = std::string(text::Utf8PrefixWithin(nick, room - accountRoom));
    account = std::string(text::Utf8PrefixWithin(account, accountRoom));
  }
  return std::string(kLogZipPrefix) + nick + "_" + account + std::string(kLogZipPlatform) + stamp +
         std::string(kLogZipSuffix);
}

}  // namespace pc::api_impl::log_upload_service
