// Whether an event raised on the calling task belongs to the space the host shows.
#pragma once

#include <string_view>

#include "export/api_impl/core/instance/core_instance.h"

namespace pc::api_impl::guard {

// True without a bound space or without an instance; otherwise the bound space is the instance's
// interface space.
bool notifyTargetsCurrentSpace(const core::CoreInstance* inst);

// Events about memos only, which live in "main" whatever space the call works in: OnMessageChanged
// of a memo, and folder list changes whose every conversation is a memo.
bool crossSpaceMemosListenerPayload(std::string_view name, std::string_view payload);
// A JSON object whose non-empty `convList` holds only conversations of type 200.
bool folderPayloadMemosOnly(std::string_view payload);

}  // namespace pc::api_impl::guard
