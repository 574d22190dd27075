// Copies of message files and folders. The media store's own copies replace what lies at their
// target inside the store; copies to a place the host names never destroy what is there, never
// follow a final link and never leave a half-written target: files are written to a temporary name
// beside the target and renamed into place, folders are built in a fresh directory and renamed.
// Files are written 0644 and directories 0755. Special files (pipes, sockets, devices) are never
// read.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "tools/errs/errs.h"

namespace pc::fs {

inline constexpr mode_t kCopiedFileMode = 0644;

// What a folder copy does with a symbolic link inside the source.
enum class TreeLinks {
  // A link to a file is copied with the file's bytes; other links are left out.
  kFollowFiles,
  // Only a link whose resolved target is a file inside the source folder is copied (with its bytes);
  // a link that leads outside, to a folder or nowhere is left out.
  kStayInside,
};

struct TreeCopyOptions {
  TreeLinks links = TreeLinks::kFollowFiles;
  // Told of each entry left out (its path and why), for the caller's log.
  std::function<void(const std::string& path, std::string_view reason)> onSkipped;
};

// The media store's copy: a directory source goes to copyDirReadWrite; otherwise what lies at the
// destination is cleared for replacement (a file made writable and removed), missing parents are
// created and the file is written in its place.
errs::Error copyFile(std::string_view src, std::string_view dst);
// The media store's folder copy: the destination tree is made writable and removed, then the source
// tree is copied into it.
errs::Error copyDirReadWrite(std::string_view srcDir, std::string_view dstDir, const TreeCopyOptions& options = {});

// A copy to a place the host named (an absolute path): missing parents are created; the source
// itself, a directory at a file's destination, a non-empty directory or a file at a folder's
// destination are refused (errs with a reason); a link at the destination is replaced, not
// followed. The caller answers refusals as bad arguments.
struct HostCopyError {
  errs::Error err;
  bool refused = false;  // the request itself was unsound, not the file system
};
HostCopyError copyToHostPath(std::string_view src, std::string_view dst);

// A name of one path element: not empty, not "." or "..", without "/", "\\", ".." or NUL.
bool isPlainFileName(std::string_view name);

}  // namespace pc::fs
