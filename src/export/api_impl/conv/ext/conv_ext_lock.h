// One lock per conversation record, shared by every instance of the process: a read-modify-write
// of a record and the platform sync after it run under it, so two changes of one conversation
// follow each other while different conversations never wait for each other.
#pragma once

#include <mutex>

#include "export/api_impl/conv/ext/conv_ext_record.h"

namespace pc::api_impl::conv_ext {

// Holds the record's lock until destroyed; holds nothing for a blank id. Locks are made on first
// use (two first users of one id get the same lock) and never removed.
[[nodiscard]] std::unique_lock<std::mutex> lockConvExtConfig(const ConvExtRecordId& id);

}  // namespace pc::api_impl::conv_ext
