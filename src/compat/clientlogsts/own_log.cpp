#include "compat/clientlogsts/own_log.h"

namespace pc::clientlogsts {
namespace {

// Per thread: a process-wide count would silently drop the error records of every other thread
// while one of the shipper's calls runs.
thread_local int t_shipperDepth = 0;

}  // namespace

bool IsOwnLine(const vylog::Entry& entry) {
  auto it = entry.fields.find("mod");
  return it != entry.fields.end() && it->second.is_string() && it->second.get_ref<const std::string&>() == kOwnModule;
}

ShipperScope::ShipperScope() { ++t_shipperDepth; }
ShipperScope::~ShipperScope() { --t_shipperDepth; }
bool InsideShipper() { return t_shipperDepth > 0; }

}  // namespace pc::clientlogsts
