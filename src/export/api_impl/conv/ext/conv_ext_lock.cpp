/*
 * Keeps one mutex per record key and returns it already locked. The table's own mutex covers only
 * the lookup and creation, so waiting for a busy record does not block callers of other records.
 */
#include "export/api_impl/conv/ext/conv_ext_lock.h"

#include <memory>
#include <string>
#include <unordered_map>

namespace pc::api_impl::conv_ext {
namespace {

struct ConvExtLockTable {
  std::mutex mu;
  std::unordered_map<std::string, std::unique_ptr<std::mutex>> locks;
};

ConvExtLockTable& convExtConfigLockTable() {
  static ConvExtLockTable* table = new ConvExtLockTable();  // lives for the process, past static teardown
  return *table;
}

}  // namespace

std::unique_lock<std::mutex> lockConvExtConfig(const ConvExtRecordId& id) {
  if (id.blank()) return {};
  auto& table = convExtConfigLockTable();
  std::mutex* lock = nullptr;
  {
    std::lock_guard guard(table.mu);
    auto& slot = table.locks[id.storedKey()];
    if (!slot) slot = std::make_unique<std::mutex>();
    // Stays valid after the table is unlocked: a rehash moves the unique_ptr, not the mutex it
    // owns.
    lock = slot.get();
  }
  return std::unique_lock<std::mutex>(*lock);
}

}  // namespace pc::api_impl::conv_ext
