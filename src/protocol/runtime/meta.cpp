/*
 * Keeps one process-wide registry of schema files with their message and enum types, and answers
 * lookups by full name, field number, JSON key or path. Registration walks a file's imports first
 * and then enters its own names, so the file list ends up in dependency order. Registry access
 * goes through one mutex, while the lookups inside a single table need no lock because they only
 * read it. Compressed descriptors live in a separate cache with its own mutex.
 */
#include <algorithm>
#include <map>
#include <mutex>
#include <string>

#include <zlib.h>

#include "protocol/runtime/registry.h"

namespace pc::protocol {
namespace {

// Folds only A to Z, independent of locale; other bytes, including those of UTF-8 sequences, must
// match exactly.
bool EqualFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string Gzip(std::string_view raw) {
  z_stream zs{};
  // windowBits 15 + 16 selects the gzip wrapper.
  if (deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  // A single Z_FINISH call must have room for the whole stream, so the buffer is sized from zlib's
  // bound and trimmed afterwards. Anything but Z_STREAM_END yields an empty string.
  std::string out(deflateBound(&zs, raw.size()) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
  zs.avail_in = static_cast<uInt>(raw.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&zs, Z_FINISH);
  out.resize(rc == Z_STREAM_END ? zs.total_out : 0);
  deflateEnd(&zs);
  return out;
}

struct Registry {
  std::mutex mu;
  std::vector<const FileMeta*> files;
  // The transparent comparator lets find() take a string_view without building a std::string.
  std::map<std::string, const MessageMeta*, std::less<>> messages;
  std::map<std::string, const EnumMeta*, std::less<>> enums;
};

Registry& Reg() {
  static Registry r;
  return r;
}

bool RegisterLocked(Registry& r, const FileMeta& file) {
  // Files are identified by address. A file reached through two importers is entered once, and the
  // second visit succeeds at once.
  if (std::find(r.files.begin(), r.files.end(), &file) != r.files.end()) return true;
  for (auto imp : file.imports)
    if (!RegisterLocked(r, *imp())) return false;
  for (const auto* list : {&file.messages, &file.map_entries}) {
    for (auto mf : *list) {
      const MessageMeta* m = mf();
      auto [it, added] = r.messages.emplace(std::string(m->full_name), m);
      // emplace keeps the existing entry, so a taken name is a conflict only if it points to a
      // different table.
      if (!added && it->second != m) return false;
    }
  }
  for (auto ef : file.enums) {
    const EnumMeta* e = ef();
    auto [it, added] = r.enums.emplace(std::string(e->full_name), e);
    if (!added && it->second != e) return false;
  }
  // Appended only after the imports and names are in, which puts imports ahead of their importers.
  // Imports must not form a cycle, since the check at the top cannot see a file still in progress.
  r.files.push_back(&file);
  return true;
}

}  // namespace

// Binary search through the index list, not the fields themselves. With field numbers {3, 1},
// by_number is {1, 0}: a search for 3 stops at index 0 and matches, while a search for 2 stops
// there too, finds 3 and returns null.
const FieldInfo* MessageMeta::FindNumber(int32_t number) const {
  auto it = std::lower_bound(by_number.begin(), by_number.end(), number,
                             [this](uint16_t i, int32_t n) { return fields[i].number < n; });
  return it != by_number.end() && fields[*it].number == number ? &fields[*it] : nullptr;
}

// Two passes, so an exact match declared later still beats an earlier field that differs only in
// case.
const FieldInfo* MessageMeta::FindJsonKey(std::string_view key) const {
  for (const FieldInfo& f : fields)
    if (f.name == key) return &f;
  for (const FieldInfo& f : fields)
    if (EqualFoldAscii(f.name, key)) return &f;
  return nullptr;
}

std::string EnumMeta::Name(int32_t value) const {
  for (const auto& [n, name] : values)
    if (n == value) return std::string(name);
  return std::to_string(value);
}

// Leaves out untouched when the name is not found.
bool EnumMeta::Value(std::string_view name, int32_t& out) const {
  for (const auto& [n, nm] : values)
    if (nm == name) return out = n, true;
  return false;
}

const std::string& FileMeta::GzipDescriptor() const {
  // One compressed copy per file, made on first demand; the map never loses entries.
  static std::mutex mu;
  static std::map<const FileMeta*, std::string> cache;
  // Held during compression too, so concurrent first callers compress a file once. Map nodes do
  // not move, so the returned reference stays valid after unlocking.
  std::lock_guard lock(mu);
  auto it = cache.find(this);
  if (it == cache.end()) it = cache.emplace(this, Gzip(raw_descriptor)).first;
  return it->second;
}

DescriptorRef DescriptorOf(const MessageMeta& meta) {
  return {meta.file()->GzipDescriptor(), std::vector<int>(meta.path.begin(), meta.path.end())};
}
DescriptorRef DescriptorOf(const EnumMeta& meta) { return {meta.file()->GzipDescriptor(), meta.path}; }

const std::string& EmptyBytes() {
  static const auto* empty = new std::string();  // never destroyed: records are read until exit
  return *empty;
}

std::string LenIs(int64_t count) { return "len is " + std::to_string(count); }

errs::Error CheckError(std::string_view text) { return errs::New(text); }

bool RegisterFile(const FileMeta& file) {
  Registry& r = Reg();
  // Locked here and not in the recursive helper, because std::mutex cannot be taken again by the
  // thread that holds it.
  std::lock_guard lock(r.mu);
  return RegisterLocked(r, file);
}

const MessageMeta* FindMessage(std::string_view full_name) {
  Registry& r = Reg();
  std::lock_guard lock(r.mu);
  auto it = r.messages.find(full_name);
  return it == r.messages.end() ? nullptr : it->second;
}

const EnumMeta* FindEnum(std::string_view full_name) {
  Registry& r = Reg();
  std::lock_guard lock(r.mu);
  auto it = r.enums.find(full_name);
  return it == r.enums.end() ? nullptr : it->second;
}

const FileMeta* FindFile(std::string_view path) {
  Registry& r = Reg();
  std::lock_guard lock(r.mu);
  for (const FileMeta* f : r.files)
    if (f->path == path) return f;
  return nullptr;
}

// Returns a copy taken under the lock, so callers can iterate while other threads register files.
std::vector<const FileMeta*> RegisteredFiles() {
  Registry& r = Reg();
  std::lock_guard lock(r.mu);
  return r.files;
}

}  // namespace pc::protocol
