/*
 * Copies files and folder trees, with different rules for the program's own targets and for paths
 * chosen by the host. Single files are written under a temporary name beside the target and
 * renamed into place; files within a tree are created new in a directory that was just made.
 * copyFile hands folders to copyDirReadWrite, which replaces an existing target, while
 * copyToHostPath refuses to overwrite a folder with content and builds the tree in a temporary
 * sibling first. The copies get fixed modes rather than those of the source.
 */
#include "compat/fs/file_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "compat/fs/file_modes.h"
#include "compat/fs/unique_fd.h"
#include "compat/fs/write_all.h"

namespace pc::fs {
namespace {

namespace stdfs = std::filesystem;

// The caller passes errno as a number because building the text may itself change errno.
errs::Error sysError(std::string_view what, const std::string& path, int err) {
  return errs::New(std::string(what) + " " + path + ": " + std::strerror(err));
}

// Creates `dir` and its missing parents with mode 0755.
errs::Error makeParents(const stdfs::path& dir) {
  if (dir.empty()) return nullptr;
  struct stat st {};
  // stat follows links, so a link to a directory is accepted as a parent.
  if (::stat(dir.c_str(), &st) == 0) {
    return S_ISDIR(st.st_mode) ? nullptr : errs::New("not a directory: " + dir.string());
  }
  // The comparison ends the recursion at "/", which is its own parent path.
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    if (auto err = makeParents(dir.parent_path())) return err;
  }
  // EEXIST is accepted because something else may create the directory between the stat and this
  // call.
  if (::mkdir(dir.c_str(), kDirMode) != 0 && errno != EEXIST) return sysError("mkdir", dir.string(), errno);
  return nullptr;
}

// Copies the bytes of `src` into the open descriptor.
errs::Error copyBytes(int in, int out, const std::string& src) {
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(in, buf, sizeof buf);
    if (n == 0) return nullptr;
    if (n < 0) {
      // A signal interrupted the read before it got data, so the same read is tried again.
      if (errno == EINTR) continue;
      return sysError("read", src, errno);
    }
    if (!WriteAll(out, std::string_view(buf, static_cast<size_t>(n)))) return sysError("write", src, errno);
  }
}

// Opens a regular file for reading; special files are refused before they are opened.
errs::Error openRegular(const std::string& src, UniqueFd& in) {
  struct stat st {};
  if (::stat(src.c_str(), &st) != 0) return sysError("stat", src, errno);
  if (!S_ISREG(st.st_mode)) return errs::New("not a regular file: " + src);
  // The path may change between stat and open. With O_NONBLOCK, opening a FIFO put there for
  // reading returns at once instead of waiting for a writer; the flag is cleared again below for
  // ordinary reads.
  in.reset(::open(src.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (in.get() < 0) return sysError("open", src, errno);
  const int flags = ::fcntl(in.get(), F_GETFL);
  if (flags >= 0) ::fcntl(in.get(), F_SETFL, flags & ~O_NONBLOCK);
  return nullptr;
}

// Writes a new file that must not exist yet (no link is followed).
errs::Error writeNewFile(const std::string& src, const std::string& dst) {
  UniqueFd in;
  if (auto err = openRegular(src, in)) return err;
  // O_EXCL makes an existing entry an error, so nothing already in the target is overwritten.
  UniqueFd out(::open(dst.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kCopiedFileMode));
  if (out.get() < 0) return sysError("create", dst, errno);
  errs::Error err = copyBytes(in.get(), out.get(), src);
  // The mode given to open is reduced by the umask; fchmod sets it exactly.
  if (!err && ::fchmod(out.get(), kCopiedFileMode) != 0) err = sysError("chmod", dst, errno);
  // Released so that close can be called by hand and its result checked: some file systems report
  // a failed write only then.
  const int fd = out.release();
  if (::close(fd) != 0 && !err) err = sysError("close", dst, errno);
  // Reached only after this call created dst, so a file that was there before is not deleted.
  if (err) ::unlink(dst.c_str());
  return err;
}

// Writes the file beside `dst` under a temporary name and renames it into place: the target is
// replaced whole or not at all, and a link there is replaced rather than followed.
errs::Error writeFileInPlace(const std::string& src, const stdfs::path& dst) {
  UniqueFd in;
  if (auto err = openRegular(src, in)) return err;
  // The temporary file has to be in the target's directory, since rename cannot cross file
  // systems. For "/a/b.txt" the template is "/a/.b.txt.copy-XXXXXX", and mkostemp fills in the
  // X's.
  std::string tmpl = (dst.parent_path() / ("." + dst.filename().string() + ".copy-XXXXXX")).string();
  UniqueFd out(::mkostemp(tmpl.data(), O_CLOEXEC));
  if (out.get() < 0) return sysError("create", tmpl, errno);
  errs::Error err = copyBytes(in.get(), out.get(), src);
  // mkostemp creates the file with mode 0600, so the final mode is set before the rename makes it
  // visible under its real name.
  if (!err && ::fchmod(out.get(), kCopiedFileMode) != 0) err = sysError("chmod", tmpl, errno);
  const int fd = out.release();
  if (::close(fd) != 0 && !err) err = sysError("close", tmpl, errno);
  if (!err && ::rename(tmpl.c_str(), dst.c_str()) != 0) err = sysError("rename", dst.string(), errno);
  if (err) ::unlink(tmpl.c_str());
  return err;
}

// Compares whole components, so "/a/b" contains "/a/b/c" but not "/a/bc", and a path contains
// itself. It looks at the text alone, so both paths must be resolved beforehand.
bool pathInside(const stdfs::path& root, const stdfs::path& p) {
  auto r = root.begin();
  auto q = p.begin();
  for (; r != root.end(); ++r, ++q) {
    if (q == p.end() || *r != *q) return false;
  }
  return true;
}

// Copies the tree below `srcRoot` into the existing directory `dstRoot`.
errs::Error copyTree(const stdfs::path& srcRoot, const stdfs::path& dstRoot, const TreeCopyOptions& options) {
  std::error_code ec;
  const stdfs::path canonicalRoot = stdfs::canonical(srcRoot, ec);
  if (ec) return errs::New("cannot resolve " + srcRoot.string() + ": " + ec.message());
  auto skipped = [&](const stdfs::path& p, std::string_view why) {
    if (options.onSkipped) options.onSkipped(p.string(), why);
  };
  // By default the iterator does not descend into linked directories, so a link back to a parent
  // cannot cause an endless walk. A directory is visited before its entries, which lets the mkdir
  // below come before the files that need it.
  stdfs::recursive_directory_iterator it(srcRoot, ec);
  if (ec) return errs::New("cannot read " + srcRoot.string() + ": " + ec.message());
  for (; it != stdfs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) return errs::New("cannot read " + srcRoot.string() + ": " + ec.message());
    const stdfs::path& from = it->path();
    // With srcRoot "/s" and dstRoot "/d", "/s/x/y" becomes "/d/x/y".
    const stdfs::path to = dstRoot / from.lexically_relative(srcRoot);
    const stdfs::file_status st = it->symlink_status(ec);
    if (ec) return errs::New("cannot examine " + from.string() + ": " + ec.message());
    if (stdfs::is_symlink(st)) {
      // Resolves the whole chain of links, and fails for a dangling link or a loop.
      const stdfs::path target = stdfs::canonical(from, ec);
      if (ec) {
        skipped(from, "link leads nowhere");
        ec.clear();
        continue;
      }
      // Both sides are canonical here, so a link that goes through ".." or a second link is judged
      // by where it finally ends.
      if (options.links == TreeLinks::kStayInside && !pathInside(canonicalRoot, target)) {
        skipped(from, "link leads outside the folder");
        continue;
      }
      if (!stdfs::is_regular_file(target, ec)) {
        skipped(from, "link to something other than a file");
        ec.clear();
        continue;
      }
      // The copy receives the target's content as a regular file; the link itself is not
      // recreated.
      if (auto err = writeNewFile(target.string(), to.string())) return err;
    } else if (stdfs::is_directory(st)) {
      if (::mkdir(to.c_str(), kDirMode) != 0 && errno != EEXIST) return sysError("mkdir", to.string(), errno);
    } else if (stdfs::is_regular_file(st)) {
      if (auto err = writeNewFile(from.string(), to.string())) return err;
    } else {
      skipped(from, "not a regular file");
    }
  }
  return nullptr;
}

}  // namespace

errs::Error copyFile(std::string_view src, std::string_view dst) {
  const std::string from(src);
  struct stat st {};
  // stat follows links, so a link to a folder is copied as a folder.
  if (::stat(from.c_str(), &st) != 0) return sysError("stat", from, errno);
  if (S_ISDIR(st.st_mode)) return copyDirReadWrite(src, dst);
  const stdfs::path to(dst);
  // The parents have to exist first, because the temporary file is created beside the target.
  if (auto err = makeParents(to.parent_path())) return err;
  if (auto err = EnsureWritableForReplace(dst)) return err;
  return writeFileInPlace(from, to);
}

// An existing target is removed before the copy starts, so old and new content are not merged.
errs::Error copyDirReadWrite(std::string_view srcDir, std::string_view dstDir, const TreeCopyOptions& options) {
  const stdfs::path to(dstDir);
  std::error_code ec;
  // symlink_status looks at the entry itself, so a link is found even when it dangles, and
  // remove_all then deletes the link rather than what it points to.
  if (stdfs::exists(stdfs::symlink_status(to, ec))) {
    (void)ChmodTreeReadWrite(dstDir);
    stdfs::remove_all(to, ec);
    if (ec) return errs::New("cannot remove " + to.string() + ": " + ec.message());
  }
  // Creates the target directory as well as its parents, since copyTree expects its root to exist.
  if (auto err = makeParents(to)) return err;
  return copyTree(stdfs::path(srcDir), to, options);
}

// The flag in the result tells a refused request (true) from a failure of the system (false); the
// refusals all come before anything is written.
HostCopyError copyToHostPath(std::string_view src, std::string_view dst) {
  auto refuse = [](std::string why) { return HostCopyError{errs::New(std::move(why)), true}; };
  const std::string from(src);
  const stdfs::path to = stdfs::path(dst).lexically_normal();
  // Normalising turns "/a/./b/../c" into "/a/c". A trailing slash, as in "/a/b/", leaves no file
  // name and is refused.
  if (!to.is_absolute() || !to.has_filename()) return refuse("destination must be an absolute file path");
  struct stat srcSt {};
  if (::stat(from.c_str(), &srcSt) != 0) return HostCopyError{sysError("stat", from, errno), false};
  std::error_code ec;
  const stdfs::path canonicalSrc = stdfs::canonical(from, ec);
  // weakly_canonical is used because the destination, or the end of its path, may not exist yet.
  const stdfs::path resolvedDst = stdfs::weakly_canonical(to, ec);
  if (!ec && canonicalSrc == resolvedDst) return refuse("destination is the source itself");
  // Copying a folder into itself would let the walk meet its own output.
  if (!ec && S_ISDIR(srcSt.st_mode) && pathInside(canonicalSrc, resolvedDst)) {
    return refuse("destination lies inside the source folder");
  }
  struct stat dstSt {};
  // lstat does not follow links, so a link at the destination blocks a folder copy, while a file
  // copy replaces the link itself.
  const bool dstExists = ::lstat(to.c_str(), &dstSt) == 0;
  if (S_ISDIR(srcSt.st_mode)) {
    if (dstExists && !S_ISDIR(dstSt.st_mode)) return refuse("destination exists and is not a folder");
    if (dstExists && !stdfs::is_empty(to, ec)) return refuse("destination folder is not empty");
  } else if (dstExists && S_ISDIR(dstSt.st_mode)) {
    return refuse("destination is a folder");
  }
  if (auto err = makeParents(to.parent_path())) return HostCopyError{std::move(err), false};
  if (!S_ISDIR(srcSt.st_mode)) return HostCopyError{writeFileInPlace(from, to), false};

  // The tree is built in a sibling directory, so the destination name appears only once the copy
  // has finished.
  std::string tmpl = (to.parent_path() / ("." + to.filename().string() + ".copy-XXXXXX")).string();
  if (!::mkdtemp(tmpl.data())) return HostCopyError{sysError("mkdir", tmpl, errno), false};
  const stdfs::path fresh(tmpl);
  errs::Error err;
  // mkdtemp creates the directory with mode 0700.
  if (::chmod(fresh.c_str(), kDirMode) != 0) err = sysError("chmod", tmpl, errno);
  if (!err) err = copyTree(stdfs::path(from), fresh, {});
  // rename may replace an existing empty directory, but fails if entries have appeared in it since
  // the check above.
  if (!err && ::rename(fresh.c_str(), to.c_str()) != 0) err = sysError("rename", to.string(), errno);
  if (err) stdfs::remove_all(fresh, ec);
  return HostCopyError{std::move(err), false};
}

bool isPlainFileName(std::string_view name) {
  if (name.empty() || name == ".") return false;
  // ".." is refused anywhere in the name, so "a..b" fails too. The NUL entry needs its explicit
  // length: built from the literal alone the view would be empty, and an empty view is found in
  // every name.
  for (std::string_view bad : {std::string_view("/"), std::string_view("\\"), std::string_view(".."),
                               std::string_view("\0", 1)}) {
    if (name.find(bad) != std::string_view::npos) return false;
  }
  return true;
}

}  // namespace pc::fs
