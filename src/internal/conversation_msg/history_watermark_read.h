// The store read of a conversation's newest stored sequence behind the history watermark, made
// replaceable so a test can fail that one read while the page reads around it still work (the
// real store cannot fail one without the other).
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>

#include "pkg/ccontext/context.h"
#include "tools/errs/errs.h"

namespace pc::conversation_msg {

using HistoryLocalMaxRead =
    std::function<std::expected<int64_t, errs::Error>(const ccontext::ContextPtr& ctx, int32_t convType, const std::string& convId)>;

// Replaces the read for every engine of the process; an empty function restores the store's read.
void SetHistoryLocalMaxRead(HistoryLocalMaxRead read);

}  // namespace pc::conversation_msg
