// The wire bytes of one part as a stream: the encrypted head first, then the plain rest read from
// the file in slices. It notes when the file ended before the part did.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <streambuf>
#include <string>
#include <vector>

namespace pc::api_impl::file_chunk_upload {

struct FileCloser {
  void operator()(FILE* f) const {
    if (f) std::fclose(f);
  }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

class PartWireBuf final : public std::streambuf {
 public:
  // `file` is positioned at `restOffset` on every rewind; `restLength` plain bytes follow the head.
  PartWireBuf(std::string head, FILE* file, int64_t restOffset, int64_t restLength);
  bool shortRead() const { return short_; }
  bool readFailed() const { return failed_; }

 protected:
  int_type underflow() override;
  pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override;
  pos_type seekpos(pos_type pos, std::ios_base::openmode which) override;

 private:
  bool Rewind();

  std::string head_;
  FILE* file_;
  int64_t restOffset_;
  int64_t restLength_;
  int64_t restRead_ = 0;
  int64_t consumedBefore_ = 0;  // bytes of earlier buffers
  bool inHead_ = true;
  bool short_ = false;
  bool failed_ = false;
  std::vector<char> buf_;
};

}  // namespace pc::api_impl::file_chunk_upload
