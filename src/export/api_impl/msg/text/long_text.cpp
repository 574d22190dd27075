/*
 * Measures a text message in code points and, past the limit, swaps its text element for a file
 * element that points at a freshly written temporary file. The conversion picks which text counts,
 * then hands it to the writer, which derives the path from the message id, creates the directory
 * and writes the bytes. The message is touched only after the file exists and its size is known,
 * so each error return leaves it as it came.
 */
#include "export/api_impl/msg/text/long_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "compat/errcode/errcode.h"
#include "compat/fs/unique_fd.h"
#include "compat/fs/write_all.h"
#include "compat/platform/env.h"
#include "export/api_impl/media/temp/media_temp.h"
#include "pkg/i18n/i18n.h"

namespace pc::api_impl::msg_text {
namespace {

constexpr int16_t kElemText = 1;
constexpr int16_t kElemTextVariant = 31;
constexpr int16_t kElemFile = 6;
constexpr std::string_view kLongTextSuffix = "_longtext.txt";

errs::Error writeAll(const std::string& path, std::string_view text) {
  // O_NOFOLLOW makes the open fail when the last path component is a symbolic link, so the text
  // can't land in the link's target. O_TRUNC drops what an earlier write left under the same path.
  fs::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (fd.get() < 0) return errs::New(std::strerror(errno));
  // open applies the umask to its mode and ignores the mode for a file that already exists; fchmod
  // sets 0644 in both cases.
  if (::fchmod(fd.get(), 0644) != 0) return errs::New(std::strerror(errno));
  if (!fs::WriteAll(fd.get(), text)) return errs::New(std::strerror(errno));
  // Closing by hand lets an error that shows up only at close be reported; release keeps the
  // destructor from closing the descriptor a second time.
  if (::close(fd.release()) != 0) return errs::New(std::strerror(errno));
  return nullptr;
}

}  // namespace

size_t countCharacters(std::string_view text) {
  size_t n = 0;
  // Continuation bytes look like 10xxxxxx. "é" is C3 A9: C3 masks to C0 and counts, A9 masks to 80
  // and doesn't, so the result is 1.
  for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

std::string longTextFileName(size_t characters) {
  return i18n::T("msg_long_txt_name", {"count", std::to_string(characters)});
}

std::expected<std::string, errs::Error> longTextTempPath(std::string_view msgId) {
  auto root = media_temp::mediaTempRoot();
  if (!root) return std::unexpected(root.error());
  std::string path = platform::JoinPath(*root, media_temp::tempNameForId(msgId) + std::string(kLongTextSuffix));
  if (!media_temp::pathInsideRoot(*root, path)) return std::unexpected(errs::New("long text path outside its root"));
  return path;
}

std::expected<LongTextFile, errs::Error> writeLongTextTempFile(std::string_view msgId, std::string_view text) {
  auto path = longTextTempPath(msgId);
  if (!path) return std::unexpected(errcode::New(errcode::kFileLocal));
  if (media_temp::makeDirs(std::filesystem::path(*path).parent_path().string())) {
    return std::unexpected(errcode::New(errcode::kFileLocal));
  }
  if (writeAll(*path, text)) return std::unexpected(errcode::New(errcode::kFileLocal));
  std::error_code ec;
  const auto size = std::filesystem::file_size(*path, ec);
  if (ec) return std::unexpected(errs::New(ec.message()));
  return LongTextFile{*path, static_cast<int64_t>(size)};
}

errs::Error convertLongTextToFileIfNeeded(vymodel::Message& msg) {
  if ((msg.elemType != kElemText && msg.elemType != kElemTextVariant) || !msg.textElem) return nullptr;
  const std::string* candidate = &msg.textElem->text;
  size_t characters = countCharacters(*candidate);
  if (msg.textElem->origin) {
    const size_t origin = countCharacters(msg.textElem->origin->text);
    // With 3000 characters of text and 4097 of origin, the origin is written and 4097 goes into
    // the file name.
    if (origin > characters) {
      candidate = &msg.textElem->origin->text;
      characters = origin;
    }
  }
  if (characters <= kLongTextLimit) return nullptr;
  // candidate points into textElem, so the file must be written before the reset below destroys
  // that string.
  auto file = writeLongTextTempFile(msg.msgId, *candidate);
  if (!file) return file.error();
  msg.elemType = kElemFile;
  msg.textElem.reset();
  msg.translateItem.reset();
  msg.isTranslate = false;
  msg.atUserList.clear();
  vymodel::FileElem elem;
  elem.fileName = longTextFileName(characters);
  elem.fileSize = file->size;
  elem.path = file->path;
  elem.localPath = file->path;
  msg.fileElem = std::move(elem);
  return nullptr;
}

}  // namespace pc::api_impl::msg_text
