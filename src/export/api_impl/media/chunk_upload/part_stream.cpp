/*
 * Presents an in-memory head and a range of a file as one continuous input stream. The get area
 * first points straight at the head; when that is used up, underflow refills it with slices of the
 * file until the range is exhausted. The FILE is borrowed and its position is shared state, so
 * nobody else may read or seek it while the stream is in use.
 */
#include "export/api_impl/media/chunk_upload/part_stream.h"

#include <algorithm>
#include <sys/types.h>

namespace pc::api_impl::file_chunk_upload {
namespace {
constexpr size_t kSliceSize = 64 * 1024;
}

PartWireBuf::PartWireBuf(std::string head, FILE* file, int64_t restOffset, int64_t restLength)
    : head_(std::move(head)), file_(file), restOffset_(restOffset), restLength_(restLength), buf_(kSliceSize) {
  Rewind();
}

bool PartWireBuf::Rewind() {
  inHead_ = true;
  restRead_ = 0;
  consumedBefore_ = 0;
  setg(head_.data(), head_.data(), head_.data() + head_.size());
  return ::fseeko(file_, static_cast<off_t>(restOffset_), SEEK_SET) == 0;
}

PartWireBuf::int_type PartWireBuf::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  consumedBefore_ += egptr() - eback();
  inHead_ = false;
  const int64_t left = restLength_ - restRead_;
  if (left <= 0) return traits_type::eof();
  const size_t want = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(buf_.size())));
  const size_t got = std::fread(buf_.data(), 1, want, file_);
  // Bytes were still due here, so an end of file means the part is cut short. The reader sees a
  // plain end of stream in both cases; the flags keep the reason.
  if (got == 0) {
    if (std::ferror(file_)) failed_ = true;
    else short_ = true;
    setg(buf_.data(), buf_.data(), buf_.data());
    return traits_type::eof();
  }
  restRead_ += static_cast<int64_t>(got);
  setg(buf_.data(), buf_.data(), buf_.data() + got);
  return traits_type::to_int_type(buf_[0]);
}

// The position counts head and file bytes together: after a 1040-byte head and 100 bytes of the
// first slice it is 1140.
PartWireBuf::pos_type PartWireBuf::seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) {
  // Only the questions the client asks: where am I, and back to the start.
  if (dir == std::ios_base::cur && off == 0) return pos_type(consumedBefore_ + (gptr() - eback()));
  if (dir == std::ios_base::beg) return seekpos(pos_type(off), which);
  return pos_type(off_type(-1));
}

PartWireBuf::pos_type PartWireBuf::seekpos(pos_type pos, std::ios_base::openmode) {
  // Position 0 is the only seek target; others, like a failed rewind, answer -1.
  if (pos != pos_type(0) || !Rewind()) return pos_type(off_type(-1));
  return pos;
}

}  // namespace pc::api_impl::file_chunk_upload
