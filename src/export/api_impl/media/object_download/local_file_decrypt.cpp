/*
 * Replaces a file whose head is encrypted with its plain form, working on a temporary neighbour
 * until the result is complete. The head is read and decrypted first, so a wrong key or unreadable
 * file fails before anything is created. DecryptedBeside owns the temporary file: Create must come
 * before any write, ReplaceWith comes last, and its destructor removes the file on every earlier
 * exit.
 */
#include "export/api_impl/media/object_download/local_file_decrypt.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <expected>
#include <vector>

#include "compat/errcode/errcode.h"
#include "compat/fs/unique_fd.h"
#include "export/api_impl/media/object_download/part_files.h"
#include "pkg/filecrypt/filecrypt.h"
#include "tools/text/text.h"

namespace pc::api_impl::file_object_download {
namespace {

constexpr size_t kDecryptCopySlice = 64 * 1024;
constexpr mode_t kDecryptedFileMode = 0644;

// Up to `want` bytes from the start of `fd`; fewer only at the end of the file.
std::expected<std::string, errs::Error> readLocalHead(int fd, size_t want, const std::string& path) {
  std::string head(want, '\0');
  size_t got = 0;
  while (got < want) {
    // One read may return less than asked, for instance 60 of 100 bytes, so the loop goes on until
    // the head is full or the file ends. The descriptor is left just past the head, where the copy
    // of the rest continues.
    const ssize_t n = ::read(fd, head.data() + got, want - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(downloadFileError("read", path));
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  head.resize(got);
  return head;
}

// The decrypted file under a fresh name beside `path`; removed unless it was renamed into place.
class DecryptedBeside {
 public:
  // The same directory means the same file system, which rename needs to swap the file in as one
  // step.
  explicit DecryptedBeside(const std::string& path) : temp_(path + ".dec-XXXXXX") {}
  ~DecryptedBeside() {
    fd_.reset();
    if (!renamed_ && !temp_.empty()) ::unlink(temp_.c_str());
  }
  DecryptedBeside(const DecryptedBeside&) = delete;
  DecryptedBeside& operator=(const DecryptedBeside&) = delete;

  errs::Error Create() {
    // mkostemp writes the chosen name over the X characters in temp_, so path() names the real
    // file only after this call.
    fd_.reset(::mkostemp(temp_.data(), O_CLOEXEC));
    if (fd_.get() < 0) {
      auto err = downloadFileError("create", temp_);
      temp_.clear();  // nothing was made
      return err;
    }
    return nullptr;
  }
  int fd() const { return fd_.get(); }
  const std::string& path() const { return temp_; }

  errs::Error ReplaceWith(const std::string& path) {
    // mkostemp creates the file readable and writable by its owner alone, so the mode is widened
    // while the descriptor is still open.
    if (::fchmod(fd_.get(), kDecryptedFileMode) != 0) return downloadFileError("chmod", temp_);
    if (::close(fd_.release()) != 0) return downloadFileError("close", temp_);
    if (::rename(temp_.c_str(), path.c_str()) != 0) return downloadFileError("rename", temp_);
    // Set after the rename has succeeded; until then the destructor still unlinks the temporary
    // file.
    renamed_ = true;
    return nullptr;
  }

 private:
  std::string temp_;
  fs::UniqueFd fd_;
  bool renamed_ = false;
};

}  // namespace

errs::Error decryptLocalFilePrefix(const std::string& path, std::string_view providerId, std::string_view objectKey) {
  if (text::IsBlank(providerId) || text::IsBlank(objectKey)) return errcode::NewArgs();
  fs::UniqueFd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return downloadFileError("open", path);
  auto head = readLocalHead(in.get(), filecrypt::kWirePrefix, path);
  if (!head) return head.error();
  auto plain = filecrypt::DecryptPartPrefix(*head, providerId, objectKey);
  if (!plain) return plain.error();
  DecryptedBeside out(path);
  if (auto err = out.Create()) return err;
  if (auto err = writeAllToFd(out.fd(), *plain, out.path())) return err;
  std::vector<char> buf(kDecryptCopySlice);
  if (auto err = appendRestOfFile(in.get(), path, out.fd(), out.path(), buf)) return err;
  return out.ReplaceWith(path);
}

}  // namespace pc::api_impl::file_object_download
