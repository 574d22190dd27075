// The installed context-fields writer as a thread that writes line after line reads it: again only
// once it was replaced, so a line takes no lock to find it.
#pragma once

#include <cstdint>
#include <memory>

#include "vylog/vylog.h"

namespace pc::vylog {

class KeptContextFieldsWriter {
 public:
  // Null when none is installed.
  const ContextFieldsWriter* Get();

 private:
  uint64_t generation_ = 0;
  std::shared_ptr<const ContextFieldsWriter> writer_;
};

// Runs the writer for a context (nothing for no context or no writer). False when the writer
// failed: the caller drops what it wrote, so a failing writer costs the line its context only.
bool WriteContextFields(const ContextFieldsWriter* writer, const ccontext::Context* ctx, ContextFieldsOut& out);

}  // namespace pc::vylog
