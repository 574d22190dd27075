// gzip members in memory: writing one member, reading one or several with a cap on the inflated
// size (a small compressed input could otherwise expand to gigabytes).
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "tools/errs/errs.h"

namespace pc::gzip {

// True when the bytes start with a gzip member header (magic and the deflate method).
bool HasHeader(std::string_view data);

// Why reading failed; callers word the error for their own protocol.
enum class Fault {
  Setup,      // zlib could not start
  Header,     // a member does not start with a gzip header
  Truncated,  // the input ends inside a member
  TooLarge,   // the output would exceed the limit
  Corrupt,    // the compressed data is damaged; `detail` holds zlib's message when it gave one
};

struct Failure {
  Fault fault;
  std::string detail;
};

struct ReadOptions {
  size_t limit;                // inflated bytes allowed in total
  bool concatenated = true;    // read the members that follow the first; false ignores what follows it
};

// A zlib inflate stream kept for reuse across inputs (one input at a time).
class Reader {
 public:
  Reader();
  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  std::expected<std::string, Failure> Read(std::string_view gz, const ReadOptions& options);

 private:
  struct Stream;
  std::unique_ptr<Stream> stream_;
};

// A zlib deflate stream kept for reuse: one member per call, default level, no name, MTIME 0.
class Writer {
 public:
  Writer();
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  std::expected<std::string, errs::Error> Write(std::string_view raw);

 private:
  struct Stream;
  std::unique_ptr<Stream> stream_;
};

// One-off forms of the above.
std::expected<std::string, Failure> Gunzip(std::string_view gz, const ReadOptions& options);
std::expected<std::string, errs::Error> Gzip(std::string_view raw);

}  // namespace pc::gzip
