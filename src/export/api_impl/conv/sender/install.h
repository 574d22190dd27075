// Gives the account cache the own face of a space and the engine's sender fields.
#pragma once

namespace pc::api_impl::conv_sender {

void Install();

}  // namespace pc::api_impl::conv_sender
