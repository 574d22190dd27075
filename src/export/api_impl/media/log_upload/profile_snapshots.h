// The three snapshots taken just before an archive is packed (heap profile, task stacks, memory
// statistics), each written to a private file named by the local time in its folder of the log
// folder, and the choice of the newest file of each folder.
#pragma once

#include <string>
#include <vector>

namespace pc::api_impl::core {
class CoreInstance;
}

namespace pc::api_impl::log_upload_service {

// Writes the heap, task-stack and memory-statistics snapshots, in that order. A failure (or a
// failure escaping a writer) costs only its file and a log line.
void capturePprofProfiles(const core::CoreInstance* inst, const std::string& op, const std::string& sharedDir);

// "heap_profile/<f>", "task_profile/<f>", "mem_stats/<f>": the newest file of each folder present.
std::vector<std::string> getLatestProfileFileNames(const core::CoreInstance* inst, const std::string& op,
                                                   const std::string& sharedDir);
// The newest regular file of the folder (latest modification time, the first in name order among
// equals); empty when there is none.
std::string getLatestFilePathInDir(const core::CoreInstance* inst, const std::string& op, const std::string& folder);

}  // namespace pc::api_impl::log_upload_service
