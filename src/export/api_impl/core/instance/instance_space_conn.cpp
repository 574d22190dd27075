// The connection status as the host reads it, and the interface space at sign-in and sign-out.
#include "export/api_impl/core/instance/core_instance.h"
#include "export/api_impl/space/store/main_space.h"
#include "pkg/ccontext/trim.h"

namespace pc::api_impl::core {
namespace {

constexpr int32_t kConnConnected = 1;
constexpr int32_t kConnConnecting = 2;
constexpr int32_t kConnNotConnected = 3;

}  // namespace

int32_t CoreInstance::getConnStatus() const {
  std::shared_lock lock(mu);
  return connStatus;
}

// Stored values 0, 1 and 2 are returned as they are. For another value the login status decides: a
// stored 3 reads as 2 (connecting) while the engine is logged in, else as 3.
int32_t CoreInstance::getPersistentConnStatusForApp() const {
  const int32_t stored = getConnStatus();
  if (stored == 0 || stored == kConnConnected || stored == kConnConnecting) return stored;
  return getOmbrixLoginStatus("") == engine::LoginStatus::Logged ? kConnConnecting : kConnNotConnected;
}

void CoreInstance::reclaimAccountSpace(std::string_view nodeId, std::string_view accountId) {
  std::string space = ccontext::TrimSpace(space_store::loadMainSpaceId(nodeId, accountId));
  if (space.empty()) space = "main";
  {
    // The id and both caches change under one lock, so a reader holding mu never sees the new
    // space with the old faces. The push comes after the release.
    std::unique_lock lock(mu);
    spaceId = space;
    spaceFaces.clear();
    spaceTranslateLangs.clear();
  }
  pushCurrentSpace();
}

void CoreInstance::clearMemorySpace() {
  {
    std::unique_lock lock(mu);
    spaceId = "main";
  }
  pushCurrentSpace();
}

}  // namespace pc::api_impl::core
