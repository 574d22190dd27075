// Makes the send road's object upload and part plans use this area's flow. Called once at load by
// the library's wiring; tests that link the package statically call it themselves.
#pragma once

namespace pc::api_impl::file_chunk_upload {

void Install();

}  // namespace pc::api_impl::file_chunk_upload
