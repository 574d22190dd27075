// What an account notice's `spaceMember` part needs of the space area (the own face per space and
// the space translation languages). That area installs its functions when it is built; until then
// the stand-ins log that the step is missing, read no languages and change nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "compat/vymodel/ids.h"
#include "export/api_impl/core/instance/core_instance.h"

namespace pc::api_impl::platform_notice {

using core::CoreInstance;
using core::TranslateLang;

struct MemberFaceSeams {
  // Remembers the face for the space and, for the interface space, refreshes the own sender
  // avatar and (with `emit`) tells the host.
  std::function<void(CoreInstance&, const std::string& spaceId, const std::string& accountId,
                     const std::string& nickname, const vymodel::AvatarRef& avatar, int64_t version, bool emit)>
      applyVisibleMemberFace;
  std::function<void(CoreInstance&, const std::string& spaceId, const std::vector<TranslateLang>& langs)>
      setSpaceTranslateLangs;
  std::function<void(const std::string& nodeId, const std::string& accountId, const std::string& spaceId,
                     const std::vector<TranslateLang>& langs)>
      patchJoinedSpaceMemberTranslateLangs;
  // `translateLangs` of the payload, else of its `spaceMember`.
  std::function<std::vector<TranslateLang>(const nlohmann::json& payload)> parseTranslateLangsFromPayload;
};

// Installs one seam; an empty function restores its stand-in.
void installMemberFaceSeams(MemberFaceSeams seams);
MemberFaceSeams installedMemberFaceSeams();

void applyVisibleMemberFace(CoreInstance& inst, const std::string& spaceId, const std::string& accountId,
                            const std::string& nickname, const vymodel::AvatarRef& avatar, int64_t version, bool emit);
void setSpaceTranslateLangs(CoreInstance& inst, const std::string& spaceId, const std::vector<TranslateLang>& langs);
void patchJoinedSpaceMemberTranslateLangs(const CoreInstance& inst, const std::string& nodeId,
                                          const std::string& accountId, const std::string& spaceId,
                                          const std::vector<TranslateLang>& langs);
std::vector<TranslateLang> parseTranslateLangsFromPayload(const CoreInstance& inst, const nlohmann::json& payload);

}  // namespace pc::api_impl::platform_notice
