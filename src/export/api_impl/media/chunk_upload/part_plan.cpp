/*
 * Cuts a file into upload parts and hashes it, feeding the same read buffers to a whole-file
 * digest and to the digest of the current part. The public plan builders differ in the part size
 * they pass to the shared pass, and the whole-file hash is that pass with no parts at all. Hashing
 * a single range seeks and reads on its own. The wire size computed here is what the upload flow
 * declares for a part when it prepares an object.
 */
#include "export/api_impl/media/chunk_upload/part_plan.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include <openssl/evp.h>

#include "export/api_impl/media/chunk_upload/part_stream.h"
#include "tools/text/text.h"

namespace pc::api_impl::file_chunk_upload {
namespace {

constexpr size_t kPlanReadSize = 256 * 1024;

struct Md5Closer {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

class Md5 {
 public:
  Md5() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_.get(), EVP_md5(), nullptr); }
  void Add(const char* data, size_t n) { EVP_DigestUpdate(ctx_.get(), data, n); }
  // Finishing a digest also starts the next one, so one object serves all parts in turn. On a
  // fresh object the result is the MD5 of empty input.
  std::string HexAndReset() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx_.get(), digest, &len);
    EVP_DigestInit_ex(ctx_.get(), EVP_md5(), nullptr);
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < len; ++i) {
      out.push_back(kDigits[digest[i] >> 4]);
      out.push_back(kDigits[digest[i] & 15]);
    }
    return out;
  }

 private:
  std::unique_ptr<EVP_MD_CTX, Md5Closer> ctx_;
};

std::expected<FilePtr, errs::Error> openForRead(const std::string& path) {
  FilePtr f(std::fopen(path.c_str(), "rb"));
  if (!f) return std::unexpected(fileReadError("open", path));
  return f;
}

// One pass over the file: the whole-file MD5, and the MD5 of each part cut from [0, size) at
// `partSize` (size itself for one part).
std::expected<ObjectPartPlan, errs::Error> planInOnePass(const std::string& path, int64_t size, int64_t partSize) {
  // A negative size counts as 0: no parts, but the file is still read to its end for the
  // whole-file MD5.
  if (size < 0) size = 0;
  auto f = openForRead(path);
  if (!f) return std::unexpected(f.error());
  ObjectPartPlan plan;
  // partSize must be positive or the offset would never advance. With 5 MiB parts, a size of 12
  // MiB gives offsets 0, 5 and 10 MiB and sizes 5, 5 and 2 MiB.
  for (int64_t off = 0, i = 0; off < size; off += partSize, ++i) {
    msg_upload::ObjectPart part;
    part.index = i;
    part.offset = off;
    part.size = std::min(partSize, size - off);
    plan.parts.push_back(std::move(part));
  }
  Md5 whole;
  Md5 piece;
  std::vector<char> buf(kPlanReadSize);
  int64_t pos = 0;
  size_t current = 0;
  for (;;) {
    const size_t got = std::fread(buf.data(), 1, buf.size(), f->get());
    if (got == 0) {
      // fread returns 0 both at the end of the file and on failure; ferror tells them apart.
      if (std::ferror(f->get())) return std::unexpected(fileReadError("read", path));
      break;
    }
    whole.Add(buf.data(), got);
    // The part bytes of this read, part by part.
    size_t at = 0;
    // One read can end one part and begin the next, so it is split at part ends. Once the last
    // part is complete, further bytes go into the whole-file digest alone.
    while (at < got && current < plan.parts.size()) {
      auto& part = plan.parts[current];
      const int64_t partEnd = part.offset + part.size;
      const int64_t here = pos + static_cast<int64_t>(at);
      // Takes up to the part's end or the buffer's end, whichever is nearer: with 100 bytes left
      // in the part and 300 in the buffer, 100 go to this part and 200 to what follows.
      const size_t take = static_cast<size_t>(std::min<int64_t>(partEnd - here, static_cast<int64_t>(got - at)));
      piece.Add(buf.data() + at, take);
      at += take;
      if (here + static_cast<int64_t>(take) == partEnd) {
        part.md5 = piece.HexAndReset();
        ++current;
      }
    }
    pos += static_cast<int64_t>(got);
  }
  // A part that never reached its end means the file holds fewer bytes than the planned size.
  if (current < plan.parts.size()) return std::unexpected(shortReadError());
  plan.fileMd5 = whole.HexAndReset();
  return plan;
}

}  // namespace

errs::Error shortReadError() { return errs::New("unexpected EOF"); }

errs::Error fileReadError(std::string_view what, const std::string& path) {
  return errs::New(std::string(what) + " " + path + ": " + std::strerror(errno));
}

std::expected<ObjectPartPlan, errs::Error> buildObjectPartPlan(const std::string& path, int64_t size) {
  return planInOnePass(path, size, msg_upload::kObjectPartSize);
}

std::expected<ObjectPartPlan, errs::Error> buildSingleObjectPartPlan(const std::string& path, int64_t size) {
  // The part size is at least 1 so that the cutting loop can advance; for a positive size it
  // equals the size and yields exactly one part.
  auto plan = planInOnePass(path, size, std::max<int64_t>(size, 1));
  if (!plan) return plan;
  // A size of 0 or less cuts no parts, so an empty one is added with the MD5 of no bytes. Callers
  // of a successful one-part plan can therefore rely on having a part.
  if (plan->parts.empty()) plan->parts.push_back(msg_upload::ObjectPart{0, 0, size < 0 ? 0 : size, Md5().HexAndReset()});
  return plan;
}

std::expected<std::string, errs::Error> fileMD5Hex(const std::string& path) {
  auto plan = planInOnePass(path, 0, msg_upload::kObjectPartSize);
  if (!plan) return std::unexpected(plan.error());
  return plan->fileMd5;
}

std::expected<std::string, errs::Error> chunkMD5Hex(const std::string& path, int64_t offset, int64_t length) {
  auto f = openForRead(path);
  if (!f) return std::unexpected(f.error());
  if (offset < 0 || length < 0 || ::fseeko(f->get(), static_cast<off_t>(offset), SEEK_SET) != 0) {
    return std::unexpected(fileReadError("seek", path));
  }
  Md5 md5;
  std::vector<char> buf(kPlanReadSize);
  // A length of 0 skips the loop and gives the MD5 of empty input. Running out of file while bytes
  // are still due is the short-read error, not a shorter hash.
  for (int64_t left = length; left > 0;) {
    const size_t got = std::fread(buf.data(), 1, static_cast<size_t>(std::min<int64_t>(left, buf.size())), f->get());
    if (got == 0) {
      if (std::ferror(f->get())) return std::unexpected(fileReadError("read", path));
      return std::unexpected(shortReadError());
    }
    md5.Add(buf.data(), got);
    left -= static_cast<int64_t>(got);
  }
  return md5.HexAndReset();
}

std::string guessObjectContentType(std::string_view path) {
  const std::string ext = text::ToLowerAscii(std::filesystem::path(std::string(path)).extension().string());
  // extension() keeps the dot, which is dropped here. The empty case is kept apart because
  // substr(1) on an empty view throws.
  const std::string_view bare = ext.empty() ? std::string_view() : std::string_view(ext).substr(1);
  static const struct {
    std::string_view ext;
    std::string_view type;
  } kTypes[] = {{"jpg", "image/jpeg"}, {"jpeg", "image/jpeg"}, {"png", "image/png"}, {"gif", "image/gif"},
                {"webp", "image/webp"}, {"mp3", "audio/mpeg"},  {"mp4", "video/mp4"}, {"zip", "application/zip"}};
  for (const auto& t : kTypes) {
    if (t.ext == bare) return std::string(t.type);
  }
  return "application/octet-stream";
}

int64_t objectPartWireSize(int64_t plainSize) {
  if (plainSize <= 0) return 0;
  const int64_t p = std::min<int64_t>(plainSize, 1024);
  // The encrypted head is padded up to the next multiple of 16, with a full extra block when it
  // already is one. 100 bytes become 112; a 5 MiB part grows from 5242880 to 5242896, since its
  // 1024-byte head becomes 1040.
  return plainSize - p + 16 * (p / 16 + 1);
}

}  // namespace pc::api_impl::file_chunk_upload
