// Reads a stored diagnostics archive back: every entry's name, bytes, mode and compression method.
#pragma once

#include <sys/stat.h>
#include <zip.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace pc::api_impl::log_upload_service::testing {

// Unpacks a zip held in memory into a map keyed by entry name, so a test can look up one entry
// with at(). Two entries of the same name would leave only the later one.
struct LogZipEntry {
  std::string bytes;
  uint32_t mode = 0;  // the Unix type and permission bits
  uint16_t method = 0;
};
using LogZipListing = std::map<std::string, LogZipEntry>;

// None when the bytes are no readable archive.
inline std::optional<LogZipListing> ReadLogZip(std::string_view archive) {
  zip_error_t error;
  zip_error_init(&error);
  // The 0 leaves the buffer with the caller, so the bytes must outlive the reading.
  zip_source_t* src = zip_source_buffer_create(archive.data(), archive.size(), 0, &error);
  if (!src) return std::nullopt;
  zip_t* za = zip_open_from_source(src, ZIP_RDONLY, &error);
  if (!za) {
    // A failed open does not take over the source; after a successful one zip_discard frees both.
    zip_source_free(src);
    return std::nullopt;
  }
  LogZipListing out;
  const zip_int64_t n = zip_get_num_entries(za, 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    const auto idx = static_cast<zip_uint64_t>(i);
    zip_stat_t st;
    if (zip_stat_index(za, idx, 0, &st) != 0) continue;
    LogZipEntry e;
    e.method = st.comp_method;
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    zip_file_get_external_attributes(za, idx, 0, &opsys, &attributes);
    // The upper 16 bits carry the Unix mode: 0x81A40000 gives 0x81A4, octal 100644.
    e.mode = attributes >> 16;
    if (zip_file_t* f = zip_fopen_index(za, idx, 0)) {
      char buf[8192];
      for (zip_int64_t got; (got = zip_fread(f, buf, sizeof buf)) > 0;) e.bytes.append(buf, static_cast<size_t>(got));
      zip_fclose(f);
    }
    out[st.name] = std::move(e);
  }
  zip_discard(za);
  return out;
}

}  // namespace pc::api_impl::log_upload_service::testing
