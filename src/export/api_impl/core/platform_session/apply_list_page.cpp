/*
 * Decodes a page of applications and brings its rows into one place, so that callers need to read
 * only data.requests.
 */
#include "export/api_impl/core/platform_session/apply_list_page.h"

namespace pc::api_impl::platform_session {

std::expected<applyListPageEnvelope, errs::Error> parseApplyListPageRaw(std::string_view bytes) {
  applyListPageEnvelope page;
  if (bytes.empty()) return page;
  if (auto err = jsonx::Read(bytes, page)) return std::unexpected(err);
  // Nested rows win when both lists are filled; the top-level list is copied and stays filled too.
  if (page.data.requests.empty() && !page.requests.empty()) page.data.requests = page.requests;
  return page;
}

}  // namespace pc::api_impl::platform_session
