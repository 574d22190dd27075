// What the snapshots of the diagnostics upload say about this process: the allocator's totals
// (mallinfo2), the stack and thread figures of the process status file, and the live threads of the
// process's task list. Only figures and names: no snapshot ever holds memory contents, and no
// signal is ever sent to a thread (the library lives in the host's process).
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "export/api_impl/media/log_upload/log_upload_clock.h"
#include "tools/errs/errs.h"

namespace pc::api_impl::log_upload_service {

struct ProcessMemory {
  int64_t arenaBytes = 0;     // obtained from the system by the allocator's arenas
  int64_t inUseBytes = 0;     // allocated in the arenas
  int64_t freeBytes = 0;      // free inside the arenas
  int64_t mappedBytes = 0;    // allocated as mapped regions of their own
  int64_t mappedBlocks = 0;   // the number of those regions
  int64_t stackBytes = 0;     // the process status file's stack size
  int64_t threads = 0;        // the process status file's thread count
};
ProcessMemory readProcessMemory();

// The eleven "key(label)=value" lines of the memory statistics snapshot.
std::string memStatsText(const ProcessMemory& mem, WallTime now);

// A gzip-compressed profile in the protocol-buffer profile format whose two samples are the
// allocator's totals: the arenas and the mapped regions, each with blocks and bytes in use.
std::expected<std::string, errs::Error> heapProfileBytes(const ProcessMemory& mem, WallTime now);

// One block per live thread of the process (id, name, state) and the calling thread's stack.
struct TaskSnapshot {
  std::string text;
  errs::Error listError;  // the task list could not be read: only the calling thread is described
};
TaskSnapshot taskSnapshotText();

}  // namespace pc::api_impl::log_upload_service
