/*
 * Takes memory and thread figures of the running process and renders them as snapshots.
 * readProcessMemory fills one ProcessMemory from the allocator and the process status file;
 * memStatsText prints it as text, and heapProfileBytes encodes it as a gzipped protocol-buffer
 * profile using the small proto helpers, which append to a string. taskSnapshotText works apart
 * from these and reads the thread entries under /proc.
 */
#include "export/api_impl/media/log_upload/process_memory.h"

#include <malloc.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include <fmt/format.h>

#include "tools/gzip/gzip.h"

namespace pc::api_impl::log_upload_service {
namespace {

// The kB figure of one "Key:   123 kB" line of the process status file, in bytes (or the plain
// number for lines without a unit); 0 when absent.
int64_t statusFigure(const std::string& status, std::string_view key) {
  for (size_t at = 0; at < status.size();) {
    // A last line without a newline ends at the end of the text, and the step past it then ends
    // the loop.
    const size_t eol = std::min(status.find('\n', at), status.size());
    std::string_view line(status.data() + at, eol - at);
    at = eol + 1;
    // The colon must follow directly, so a longer key that starts with the same letters does not
    // match.
    if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != ':') continue;
    line.remove_prefix(key.size() + 1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    int64_t value = 0;
    const auto r = std::from_chars(line.data(), line.data() + line.size(), value);
    if (r.ec != std::errc()) return 0;
    // "VmStk: 132 kB" gives 135168, while "Threads: 7" stays 7.
    return std::string_view(r.ptr, line.data() + line.size()).find("kB") != std::string_view::npos ? value * 1024
                                                                                                   : value;
  }
  return 0;
}

// Reads to the end instead of asking for a size, since files under /proc report 0. A file that
// cannot be opened gives an empty string.
std::string readSmallFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// ---- the protocol-buffer profile, written by hand: a handful of fields does not need a runtime ----

void protoVarint(std::string& out, uint64_t v) {
  // Seven bits per byte, lowest group first, with the high bit set while more follow: 300 becomes
  // AC 02.
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7F) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}
void protoVarintField(std::string& out, uint32_t field, uint64_t v) {
  // The key is the field number shifted by three, with wire type 0 in the low bits: field 1 gives
  // 08.
  protoVarint(out, uint64_t{field} << 3);
  protoVarint(out, v);
}
void protoBytesField(std::string& out, uint32_t field, std::string_view bytes) {
  // Wire type 2 puts the length before the content, so a nested message must be complete before it
  // is added here. Field 1 gives 0A.
  protoVarint(out, (uint64_t{field} << 3) | 2);
  protoVarint(out, bytes.size());
  out.append(bytes);
}
std::string protoPacked(std::initializer_list<int64_t> values) {
  std::string out;
  for (int64_t v : values) protoVarint(out, static_cast<uint64_t>(v));
  return out;
}
// Both arguments are positions in the profile's string table, not the texts themselves.
std::string profileValueType(int64_t type, int64_t unit) {
  std::string out;
  protoVarintField(out, 1, static_cast<uint64_t>(type));
  protoVarintField(out, 2, static_cast<uint64_t>(unit));
  return out;
}

}  // namespace

ProcessMemory readProcessMemory() {
  // mallinfo2 has size_t fields, so figures above 2 GiB do not wrap as they do in the int fields
  // of mallinfo.
  const struct mallinfo2 mi = ::mallinfo2();
  ProcessMemory m;
  m.arenaBytes = static_cast<int64_t>(mi.arena);
  m.inUseBytes = static_cast<int64_t>(mi.uordblks);
  m.freeBytes = static_cast<int64_t>(mi.fordblks);
  m.mappedBytes = static_cast<int64_t>(mi.hblkhd);
  m.mappedBlocks = static_cast<int64_t>(mi.hblks);
  const std::string status = readSmallFile("/proc/self/status");
  m.stackBytes = statusFigure(status, "VmStk");
  m.threads = statusFigure(status, "Threads");
  return m;
}

std::string memStatsText(const ProcessMemory& mem, WallTime now) {
  // The allocator counts no ordinary live allocations and returns nothing it tracks: the objects
  // are the mapped regions it does count, and the released figure stays 0. Thread stacks are
  // mapped apart from the heap, so the heap holds no stack bytes.
  const int64_t threads = std::max<int64_t>(mem.threads, 1);
  std::string out;
  out += fmt::format("time(时间)={}\n", localRFC3339Nano(now));
  out += fmt::format("tasks(存活任务数)={}\n", threads);
  out += fmt::format("stack_inuse(正在使用的栈内存)={}\n", mem.stackBytes);
  out += fmt::format("stack_sys(向系统申请的栈内存)={}\n", mem.stackBytes);
  // The allocator counts mapped regions apart from its arenas, so they are added both here and to
  // the system figure below.
  out += fmt::format("heap_inuse(正在使用的堆内存)={}\n", mem.inUseBytes + mem.mappedBytes);
  out += fmt::format("heap_sys(向系统申请的堆内存)={}\n", mem.arenaBytes + mem.mappedBytes);
  out += fmt::format("heap_idle(空闲堆内存)={}\n", mem.freeBytes);
  out += fmt::format("heap_released(已归还系统的堆内存)={}\n", 0);
  out += fmt::format("heap_objects(堆对象数量)={}\n", mem.mappedBlocks);
  out += fmt::format("memory_classes_heap_stacks(运行时指标_堆栈内存)={}\n", 0);
  out += fmt::format("sched_tasks(运行时指标_任务数)={}\n", mem.threads);
  return out;
}

std::expected<std::string, errs::Error> heapProfileBytes(const ProcessMemory& mem, WallTime now) {
  // These values are indexes into kStrings, so the two lists must keep the same order: kSpace is
  // 3, the place of "inuse_space".
  enum : int64_t { kEmpty, kBlocks, kCount, kSpace, kBytes, kArenas, kMapped };
  static constexpr std::string_view kStrings[] = {"", "inuse_blocks", "count", "inuse_space", "bytes",
                                                  "malloc arenas", "mapped regions"};
  std::string profile;
  protoBytesField(profile, 1, profileValueType(kBlocks, kCount));
  protoBytesField(profile, 1, profileValueType(kSpace, kBytes));
  const struct {
    uint64_t id;
    int64_t name;
    int64_t blocks;
    int64_t bytes;
  } samples[] = {{1, kArenas, 0, mem.inUseBytes}, {2, kMapped, mem.mappedBlocks, mem.mappedBytes}};
  for (const auto& s : samples) {
    std::string sample;
    protoBytesField(sample, 1, protoPacked({static_cast<int64_t>(s.id)}));
    // The values must follow the order of the two value types above: blocks first, then bytes.
    protoBytesField(sample, 2, protoPacked({s.blocks, s.bytes}));
    protoBytesField(profile, 2, sample);
  }
  // Each sample gets a location and a function with its own id. The sample names the location, the
  // location's line names the function, and the function names the string, so the two totals
  // appear as if they were call sites.
  for (const auto& s : samples) {
    std::string line;
    protoVarintField(line, 1, s.id);
    std::string location;
    protoVarintField(location, 1, s.id);
    protoBytesField(location, 4, line);
    protoBytesField(profile, 4, location);
    std::string function;
    protoVarintField(function, 1, s.id);
    protoVarintField(function, 2, static_cast<uint64_t>(s.name));
    protoVarintField(function, 3, static_cast<uint64_t>(s.name));
    protoBytesField(profile, 5, function);
  }
  // Written in array order, since a string's position is its index; leaving one out would shift
  // the names after it.
  for (std::string_view s : kStrings) protoBytesField(profile, 6, s);
  protoVarintField(profile, 9, static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                         now.time_since_epoch()).count()));
  protoBytesField(profile, 11, profileValueType(kSpace, kBytes));
  return gzip::Gzip(profile);
}

TaskSnapshot taskSnapshotText() {
  namespace stdfs = std::filesystem;
  const long self = ::syscall(SYS_gettid);
  TaskSnapshot out;
  std::vector<long> ids;
  std::error_code ec;
  // The error_code forms report a failed open or step through ec instead of throwing, and the loop
  // stops on it.
  for (stdfs::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec)) {
    long id = 0;
    const std::string name = it->path().filename().string();
    if (std::from_chars(name.data(), name.data() + name.size(), id).ec == std::errc()) ids.push_back(id);
  }
  // A listing that broke off is dropped whole: the error is reported and the text covers the
  // calling thread alone.
  if (ec) {
    out.listError = errs::New("read /proc/self/task: " + ec.message());
    ids.clear();
  }
  // Ensures at least one entry, even when the folder could not be read.
  if (std::find(ids.begin(), ids.end(), self) == ids.end()) ids.push_back(self);
  std::sort(ids.begin(), ids.end());
  for (long id : ids) {
    const std::string dir = "/proc/self/task/" + std::to_string(id);
    // A thread can end between the listing and this read; its name is then empty and its state
    // "?".
    std::string name = readSmallFile(dir + "/comm");
    while (!name.empty() && name.back() == '\n') name.pop_back();
    // The state letter follows the name in parentheses, which may itself hold ") ".
    const std::string stat = readSmallFile(dir + "/stat");
    // Searching from the end gets past the name: in "42 (a) b) S 1" the last ") " stands before S,
    // while the first would give b.
    const size_t close = stat.rfind(") ");
    const std::string state = close == std::string::npos || close + 2 >= stat.size() ? "?" : stat.substr(close + 2, 1);
    out.text += fmt::format("task {} [{}] state={}\n", id, name, state);
    // Only the calling thread's stack is added, as it is captured right here; other threads get
    // name and state.
    if (id == self) out.text += "stack:" + errs::StackText(errs::callers()) + "\n";
    out.text += "\n";
  }
  return out;
}

}  // namespace pc::api_impl::log_upload_service
