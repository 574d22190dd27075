// The JSON form of the sync watermark: every key always written, `spaces` an array even when empty.
// The server's watermark notice carries the same form.
#pragma once

#include <string>
#include <string_view>

#include "pkg/db/model_struct/store_records.h"
#include "tools/errs/errs.h"

namespace pc::model_struct {

std::string SyncWatermarkJSON(const SyncWatermark& w);
// Decodes into a fresh record; unknown keys are ignored and missing ones stay 0, JSON null is the
// empty record. Any other text that is not a watermark object (or holds a value of the wrong kind)
// is an error, and `out` is left as it was.
errs::Error ParseSyncWatermark(std::string_view text, SyncWatermark& out);

}  // namespace pc::model_struct
