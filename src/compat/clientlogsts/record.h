// The record a log entry is shipped as.
#pragma once

#include <string>

#include "compat/clientlogsts/producer_types.h"
#include "vylog/entry.h"

namespace pc::clientlogsts {

// env, msg (when not empty), lvl, pid, did and apv (each when the entry has no such field and the
// value is not empty), then the entry's fields by their "%v" text. Fields whose text is empty are
// left out, and so are the temporary credential fields; a sensitive field, and a sensitive member
// at any depth of a field's value, is shipped as "***", and the message and every field are masked
// as ShippedFieldText masks a value.
LogRecord buildSLSLog(const vylog::Entry& entry, const std::string& app_version);

}  // namespace pc::clientlogsts
