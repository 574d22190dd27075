/*
 * Holds replaceable functions through which the account cache reaches other areas. Setters store a
 * function in one process-wide set; each call wrapper copies its function out, runs it if it is
 * set and otherwise falls back. Most fallbacks log the missing seam and return an empty answer.
 */
#include "export/api_impl/core/instance/account_seams.h"

#include <mutex>

#include "export/api_impl/core/instance/core_instance.h"

namespace pc::api_impl::core {
namespace {

// The mutex guards all the function fields; they are read and written only through the two
// templates below.
struct AccountSeamSet {
  std::mutex mu;
  LoadSelfAccountVerFn loadVer;
  SaveSelfAccountVerFn saveVer;
  BridgeEmitFn emit;
  ClearMemorySpaceFn clearSpace;
  LookupSelfSpaceMemberFaceFn lookupFace;
  SetEngineSelfSenderFn setSender;
  JoinedSpaceNickModifiedFn nickModified;
};

AccountSeamSet& seams() {
  static AccountSeamSet& s = *new AccountSeamSet();  // never destroyed: read by tasks while the process exits
  return s;
}

// The member pointer picks the field, so one template serves the different function types.
template <class Fn>
void install(Fn AccountSeamSet::* field, Fn fn) {
  auto& s = seams();
  std::lock_guard lock(s.mu);
  s.*field = std::move(fn);
}

// Returns a copy, so the function runs after the lock is released. Calling it under this
// non-recursive mutex would deadlock as soon as it used another seam or a setter.
template <class Fn>
Fn installed(Fn AccountSeamSet::* field) {
  auto& s = seams();
  std::lock_guard lock(s.mu);
  return s.*field;
}

void noteMissing(CoreInstance& inst, const char* seam) {
  inst.LogD("", "account", "account seam not installed seam=%v", seam);
}

}  // namespace

void SetLoadSelfAccountVer(LoadSelfAccountVerFn fn) { install(&AccountSeamSet::loadVer, std::move(fn)); }
void SetSaveSelfAccountVer(SaveSelfAccountVerFn fn) { install(&AccountSeamSet::saveVer, std::move(fn)); }
void SetBridgeEmit(BridgeEmitFn fn) { install(&AccountSeamSet::emit, std::move(fn)); }
void SetClearMemorySpace(ClearMemorySpaceFn fn) { install(&AccountSeamSet::clearSpace, std::move(fn)); }
void SetLookupSelfSpaceMemberFace(LookupSelfSpaceMemberFaceFn fn) {
  install(&AccountSeamSet::lookupFace, std::move(fn));
}
void SetEngineSelfSender(SetEngineSelfSenderFn fn) { install(&AccountSeamSet::setSender, std::move(fn)); }
void SetJoinedSpaceNickModified(JoinedSpaceNickModifiedFn fn) {
  install(&AccountSeamSet::nickModified, std::move(fn));
}

SelfAccountVer loadSelfAccountVer(CoreInstance& inst, const std::string& accountId) {
  // An empty std::function tests false, so a seam that was never set and one set to an empty
  // function take the same fallback.
  if (auto fn = installed(&AccountSeamSet::loadVer)) return fn(inst, accountId);
  noteMissing(inst, "loadSelfAccountVer");
  return {};
}

void saveSelfAccountVer(CoreInstance& inst, const std::string& accountId, int64_t version) {
  if (auto fn = installed(&AccountSeamSet::saveVer)) return fn(inst, accountId, version);
  noteMissing(inst, "saveSelfAccountVer");
}

void bridgeEmit(CoreInstance& inst, const std::string& event, const std::string& data) {
  if (auto fn = installed(&AccountSeamSet::emit)) return fn(inst, event, data);
  noteMissing(inst, "bridgeEmit");
}

void clearMemorySpace(CoreInstance& inst) {
  if (auto fn = installed(&AccountSeamSet::clearSpace)) return fn(inst);
  // This fallback does real work: it calls the instance's own method and logs nothing.
  inst.clearMemorySpace();
}

SelfSpaceFace lookupSelfSpaceMemberFace(CoreInstance& inst, const std::string& spaceId) {
  if (auto fn = installed(&AccountSeamSet::lookupFace)) return fn(inst, spaceId);
  noteMissing(inst, "lookupSelfSpaceMemberFace");
  return {};
}

bool setEngineSelfSender(CoreInstance& inst, const std::string& providerId, const std::string& objectKey) {
  if (auto fn = installed(&AccountSeamSet::setSender)) return fn(inst, providerId, objectKey);
  noteMissing(inst, "setEngineSelfSender");
  // The same false can also come from an installed function, so callers cannot tell the two cases
  // apart by the result.
  return false;
}

NickModified joinedSpaceNickModified(const std::string& nodeId, const std::string& accountId,
                                     const std::string& spaceId, const std::string& accountNo) {
  if (auto fn = installed(&AccountSeamSet::nickModified)) return fn(nodeId, accountId, spaceId, accountNo);
  // There is no instance parameter to log through, so the fallback is silent. Its found is false,
  // which makes getHasModifyNick use the cached flag.
  return {};
}

}  // namespace pc::api_impl::core
