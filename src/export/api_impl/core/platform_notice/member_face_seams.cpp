/*
 * Holds one process-wide set of functions for the own member face behind a mutex and forwards four
 * calls to whichever of them is set. Each forwarder copies the set under the lock and calls its
 * function after the lock is released, so an installed function may itself read or install seams
 * without deadlock. When the function is empty, the call only logs which one it was; the language
 * reader then returns an empty list.
 */
#include "export/api_impl/core/platform_notice/member_face_seams.h"

#include <mutex>

namespace pc::api_impl::platform_notice {
namespace {

// Allocated on first use and not freed: calls from static initialisers or during process exit
// still find a live mutex.
std::mutex& memberFaceSeamsMu() {
  static auto* mu = new std::mutex();
  return *mu;
}
// The reference is only valid to read or write while memberFaceSeamsMu is held.
MemberFaceSeams& memberFaceSeamsState() {
  static auto* s = new MemberFaceSeams();
  return *s;
}

void noteMemberFaceSeamMissing(const CoreInstance& inst, const char* seam) {
  inst.LogD("", "platform_notice", "member face seam not installed seam=%v", seam);
}

}  // namespace

// Replaces the whole set at once, so a member left empty in `seams` also drops a function that was
// installed before.
void installMemberFaceSeams(MemberFaceSeams seams) {
  std::lock_guard lock(memberFaceSeamsMu());
  memberFaceSeamsState() = std::move(seams);
}

MemberFaceSeams installedMemberFaceSeams() {
  std::lock_guard lock(memberFaceSeamsMu());
  return memberFaceSeamsState();
}

void applyVisibleMemberFace(CoreInstance& inst, const std::string& spaceId, const std::string& accountId,
                            const std::string& nickname, const vymodel::AvatarRef& avatar, int64_t version,
                            bool emit) {
  if (auto fn = installedMemberFaceSeams().applyVisibleMemberFace) {
    return fn(inst, spaceId, accountId, nickname, avatar, version, emit);
  }
  noteMemberFaceSeamMissing(inst, "applyVisibleMemberFace");
}

void setSpaceTranslateLangs(CoreInstance& inst, const std::string& spaceId, const std::vector<TranslateLang>& langs) {
  if (auto fn = installedMemberFaceSeams().setSpaceTranslateLangs) return fn(inst, spaceId, langs);
  noteMemberFaceSeamMissing(inst, "setSpaceTranslateLangs");
}

void patchJoinedSpaceMemberTranslateLangs(const CoreInstance& inst, const std::string& nodeId,
                                          const std::string& accountId, const std::string& spaceId,
                                          const std::vector<TranslateLang>& langs) {
  // The installed function gets no instance; `inst` serves only the log line below.
  if (auto fn = installedMemberFaceSeams().patchJoinedSpaceMemberTranslateLangs) {
    return fn(nodeId, accountId, spaceId, langs);
  }
  noteMemberFaceSeamMissing(inst, "patchJoinedSpaceMemberTranslateLangs");
}

std::vector<TranslateLang> parseTranslateLangsFromPayload(const CoreInstance& inst, const nlohmann::json& payload) {
  if (auto fn = installedMemberFaceSeams().parseTranslateLangsFromPayload) return fn(payload);
  noteMemberFaceSeamMissing(inst, "parseTranslateLangsFromPayload");
  return {};
}

}  // namespace pc::api_impl::platform_notice
