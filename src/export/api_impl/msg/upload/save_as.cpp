/*
 * Works out the target of a "save as" copy, then writes it. saveAsTarget only computes a path and
 * copies nothing; copyToHostTarget does the writing.
 */
#include "export/api_impl/msg/upload/save_as.h"

#include <filesystem>

#include "compat/errcode/errcode.h"
#include "compat/fs/file_copy.h"

namespace pc::api_impl::msg_upload {
bool isAbsoluteHostPath(std::string_view path) {
  // An embedded NUL would cut the path short in system calls that take C strings.
  return !path.empty() && path.front() == '/' && path.find('\0') == std::string_view::npos;
}

std::expected<std::optional<std::string>, errs::Error> saveAsTarget(const vymodel::DownloadMsgElemOption& opt) {
  if (!opt.isSaveAs || opt.saveAsDir.empty() || opt.newFileName.empty()) return std::nullopt;
  if (!isAbsoluteHostPath(opt.saveAsDir) || !fs::isPlainFileName(opt.newFileName)) {
    return std::unexpected(errcode::NewArgs());
  }
  std::error_code ec;
  // Resolves links and ".." in the part that exists; the folder itself need not exist yet.
  const std::filesystem::path dir = std::filesystem::weakly_canonical(std::filesystem::path(opt.saveAsDir), ec);
  if (ec) return std::unexpected(errcode::NewArgs());
  const std::filesystem::path target = dir / opt.newFileName;
  // Second guard after the name check: "a.txt" in /data/out must have exactly /data/out as its
  // parent.
  if (target.parent_path() != dir) return std::unexpected(errcode::NewArgs());
  return target.string();
}

errs::Error copyToHostTarget(const std::string& src, const std::string& target) {
  auto copied = fs::copyToHostPath(src, target);
  if (copied.refused) return errcode::NewArgs();
  return copied.err;
}

}  // namespace pc::api_impl::msg_upload
