/*
 * Duplicates a text by its length rather than up to a NUL, so NUL bytes inside it are copied too.
 */
#include "export/api_model/host_text.h"

#include <cstdlib>
#include <cstring>

namespace pc::api_model {

char* CopyForHost(std::string_view text) {
  auto* out = static_cast<char*>(std::malloc(text.size() + 1));
  if (out == nullptr) std::abort();
  // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
  if (!text.empty()) std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  return out;
}

}  // namespace pc::api_model
