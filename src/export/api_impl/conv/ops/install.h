// Makes the core's single-conversation calls and the open-conversation switch answer with this
// area's bodies, and gives the group steps the ensure of a local conversation. Called once at load
// by the library's wiring; tests that link the package statically call it themselves.
#pragma once

namespace pc::api_impl::conv_ops {

void Install();

}  // namespace pc::api_impl::conv_ops
