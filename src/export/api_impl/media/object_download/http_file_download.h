// A plain file fetched from the first of several candidate addresses that answers (avatars, the
// local object download): a GET through the object-store client with the caller's headers, the body
// written to the destination as it arrives. It is stopped by the task key's cancel signal (50131),
// by a transfer that stops moving (50105) and, when the caller sets them, by a byte cap and an
// overall time limit. Progress goes to the task key's record only; no host event is sent from here.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "tools/errs/errs.h"

namespace pc::api_impl::file_object_download {

struct HTTPFileLimits {
  // More body bytes than this, or a longer declared length, fail with 50133 (0: no cap).
  int64_t maxBytes = 0;
  // The whole call, over every candidate, fails with 50105 once this has passed (0: none).
  std::chrono::milliseconds overall{0};
};

using HTTPHeaderMap = std::map<std::string, std::string>;

// Blank candidates are skipped; the first success ends the call; when every tried candidate failed,
// the last error; when none was tried, 50110. `knownSize` 0 or less: the answer's length is the
// progress total. Headers with a blank value are left out.
errs::Error downloadHTTPFileFromCandidates(const std::vector<std::string>& candidates, const std::string& destPath,
                                           std::string_view taskKey, int64_t knownSize,
                                           const HTTPHeaderMap& headers, const HTTPFileLimits& limits = {});

// One address. A status outside 200-299 fails with "download http <status>". The destination is
// created (parents 0755, file 0666 before the process mask) once the answer is a success; a partly
// written file is left for the caller.
errs::Error downloadHTTPFileOnce(const std::string& url, const std::string& destPath, std::string_view taskKey,
                                 int64_t knownSize, const HTTPHeaderMap& headers, const HTTPFileLimits& limits = {});

}  // namespace pc::api_impl::file_object_download
