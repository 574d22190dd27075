// What the account cache needs of the messaging runtime, the space and member-face stores and the
// host event road. Each area installs its answer when it is built; until then the stand-in logs
// that it is missing and answers "nothing known" (no stored version, no face, no nickname record).
// An empty function restores the stand-in.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "compat/vymodel/ids.h"

namespace pc::api_impl::core {

class CoreInstance;

struct SelfAccountVer {
  bool found = false;
  int64_t version = 0;
};
// The own account version of the account's watermark record (found only when not 0).
using LoadSelfAccountVerFn = std::function<SelfAccountVer(CoreInstance&, const std::string& accountId)>;
// Stores a positive version when it is larger than the stored one.
using SaveSelfAccountVerFn = std::function<void(CoreInstance&, const std::string& accountId, int64_t version)>;
// Hands a host event to the instance's event road.
using BridgeEmitFn = std::function<void(CoreInstance&, const std::string& event, const std::string& data)>;
// Sets the interface space back to "main" and hands it to the engine.
using ClearMemorySpaceFn = std::function<void(CoreInstance&)>;
struct SelfSpaceFace {
  bool found = false;
  vymodel::AvatarRef avatar;
  std::string nickname;
  int64_t version = 0;
};
using LookupSelfSpaceMemberFaceFn = std::function<SelfSpaceFace(CoreInstance&, const std::string& spaceId)>;
// Writes the own avatar into the conversation engine's sender fields; false without an engine.
using SetEngineSelfSenderFn =
    std::function<bool(CoreInstance&, const std::string& providerId, const std::string& objectKey)>;
struct NickModified {
  bool found = false;
  bool modified = false;
};
using JoinedSpaceNickModifiedFn = std::function<NickModified(
    const std::string& nodeId, const std::string& accountId, const std::string& spaceId, const std::string& accountNo)>;

void SetLoadSelfAccountVer(LoadSelfAccountVerFn fn);
void SetSaveSelfAccountVer(SaveSelfAccountVerFn fn);
void SetBridgeEmit(BridgeEmitFn fn);
void SetClearMemorySpace(ClearMemorySpaceFn fn);
void SetLookupSelfSpaceMemberFace(LookupSelfSpaceMemberFaceFn fn);
void SetEngineSelfSender(SetEngineSelfSenderFn fn);
void SetJoinedSpaceNickModified(JoinedSpaceNickModifiedFn fn);

SelfAccountVer loadSelfAccountVer(CoreInstance& inst, const std::string& accountId);
void saveSelfAccountVer(CoreInstance& inst, const std::string& accountId, int64_t version);
void bridgeEmit(CoreInstance& inst, const std::string& event, const std::string& data);
void clearMemorySpace(CoreInstance& inst);
SelfSpaceFace lookupSelfSpaceMemberFace(CoreInstance& inst, const std::string& spaceId);
bool setEngineSelfSender(CoreInstance& inst, const std::string& providerId, const std::string& objectKey);
NickModified joinedSpaceNickModified(const std::string& nodeId, const std::string& accountId,
                                     const std::string& spaceId, const std::string& accountNo);

}  // namespace pc::api_impl::core
