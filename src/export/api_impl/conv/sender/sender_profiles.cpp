#include "export/api_impl/conv/sender/sender_profiles.h"

#include <array>
#include <functional>
#include <mutex>
#include <shared_mutex>

#include "compat/kv/kv.h"
#include "tools/jsonx/jsonx.h"
#include "tools/text/text.h"

namespace pc::api_impl::conv_sender {
namespace {


// The profile as stored: {"nick", "avatar", "sendTime"}.
struct StoredSenderProfile {
  std::string nick;
  vymodel::AvatarRef avatar;
  int64_t sendTime = 0;
  PC_JSONX_FIELDS(StoredSenderProfile, PC_JX(nick), PC_JX(avatar), PC_JX(sendTime))
};

bool sameProfile(const core::convSenderProfile& a, const core::convSenderProfile& b) {
  return a.sendTime == b.sendTime && a.nick == b.nick && a.avatar.objectId == b.avatar.objectId &&
         a.avatar.providerId == b.avatar.providerId && a.avatar.objectKey == b.avatar.objectKey;
}

// Disk writes of one stored key go one at a time; a writer writes only the profile memory still
// holds, so the last write of a key is always memory's newest.
std::mutex& diskWriteMu(std::string_view storeKey) {
  // Never destroyed, like the hook below: engine threads may record profiles while the process exits.
  static auto* stripes = new std::array<std::mutex, 64>();
  return (*stripes)[std::hash<std::string_view>{}(storeKey) % stripes->size()];
}

// The node and account of the instance; either blank leaves the profiles in memory only.
std::optional<std::string> storeKeyOf(const core::CoreInstance& inst, std::string_view key) {
  const std::string node = inst.selectNodeId();
  const std::string account = text::Trimmed(inst.loginUserID());
  if (node.empty() || account.empty()) return std::nullopt;
  return convSenderProfileStoreKey(node, account, key);
}

// The stored profile; a profile stored before keys carried the node and account is read once under
// its old key, so profiles kept then still count.
std::optional<core::convSenderProfile> loadStored(const core::CoreInstance& inst, std::string_view key) {
  const auto storeKey = storeKeyOf(inst, key);
  if (!storeKey) return std::nullopt;
  if (auto found = loadConvSenderProfileKV(*storeKey)) return found;
  return loadConvSenderProfileKV(key);
}

std::mutex g_hookMu;
std::function<void()>& beforeStoreWriteHook() {
  static auto* hook = new std::function<void()>();
  return *hook;
}

void writeIfStillHeld(core::CoreInstance& inst, const std::string& key, const core::convSenderProfile& written) {
  const auto storeKey = storeKeyOf(inst, key);
  if (!storeKey) return;
  std::function<void()> hook;
  {
    std::lock_guard lock(g_hookMu);
    hook = beforeStoreWriteHook();
  }
  if (hook) hook();
  std::lock_guard order(diskWriteMu(*storeKey));
  {
    std::shared_lock lock(inst.mu);
    auto it = inst.convSenderProfileMap.find(key);
    // A newer profile replaced this one (its writer follows), or the account's state was forgotten.
    if (it == inst.convSenderProfileMap.end() || !sameProfile(it->second, written)) return;
  }
  storeConvSenderProfileKV(*storeKey, &written);
}

}  // namespace

namespace detail {
void SetBeforeProfileStoreWrite(std::function<void()> hook) {
  std::lock_guard lock(g_hookMu);
  beforeStoreWriteHook() = std::move(hook);
}
}  // namespace detail

std::string convSenderProfileKey(std::string_view spaceId, std::string_view convId, int32_t convType,
                                 std::string_view senderId) {
  std::string space = text::Trimmed(spaceId);
  if (space.empty()) space = "main";
  return space + "_" + text::Trimmed(convId) + "_" + std::to_string(convType) + "_" + text::Trimmed(senderId);
}

std::string convSenderProfileStoreKey(std::string_view nodeId, std::string_view accountId, std::string_view key) {
  return text::Trimmed(nodeId) + "|" + text::Trimmed(accountId) + "|" + std::string(key);
}

std::string msgSpaceIdForSender(const core::CoreInstance* inst, const sdk_struct::MsgStruct& msg) {
  if (!inst) return {};
  std::string space = text::Trimmed(msg.SpaceId);
  return space.empty() ? inst->uiSpaceId() : space;
}

void observeConvSenderFromMsg(core::CoreInstance* inst, int32_t convType, std::string_view convId,
                              const sdk_struct::MsgStruct* msg) {
  if (!inst || !msg || convType != kConvGroup) return;
  const std::string conv = text::Trimmed(convId);
  const std::string sender = text::Trimmed(msg->SendID);
  if (conv.empty() || sender.empty()) return;
  const std::string nickname = text::Trimmed(msg->SenderNickname);
  vymodel::AvatarRef avatar;
  avatar.providerId = msg->ProviderId;
  avatar.objectKey = msg->ObjectKey;
  if (nickname.empty() && avatar.IsEmpty()) return;
  const int64_t time = msg->SendTime > 0 ? msg->SendTime : msg->CreateTime;
  upsertConvSenderProfile(*inst, msgSpaceIdForSender(inst, *msg), conv, kConvGroup, sender, nickname, avatar, time);
}

void upsertConvSenderProfile(core::CoreInstance& inst, std::string_view spaceId, std::string_view convId,
                             int32_t convType, std::string_view senderId, std::string_view nickname,
                             const vymodel::AvatarRef& avatar, int64_t time) {
  if (text::IsBlank(convId) || text::IsBlank(senderId)) return;
  const std::string key = convSenderProfileKey(spaceId, convId, convType, senderId);
  // Read before taking the lock: the store is not read under the instance lock.
  std::optional<core::convSenderProfile> disk;
  {
    std::shared_lock lock(inst.mu);
    if (!inst.convSenderProfileMap.contains(key)) disk.emplace();
  }
  if (disk) disk = loadStored(inst, key);
  core::convSenderProfile written;
  {
    std::unique_lock lock(inst.mu);
    auto& map = inst.convSenderProfileMap;
    auto it = map.find(key);
    if (it == map.end() && disk) it = map.emplace(key, *disk).first;
    if (it != map.end() && it->second.sendTime >= time) return;
    if (it == map.end()) it = map.emplace(key, core::convSenderProfile{}).first;
    core::convSenderProfile& held = it->second;
    if (std::string nick = text::Trimmed(nickname); !nick.empty()) held.nick = std::move(nick);
    if (!avatar.IsEmpty()) held.avatar = avatar;
    held.sendTime = time;
    written = held;
  }
  writeIfStillHeld(inst, key, written);
}

std::optional<core::convSenderProfile> lookupConvSenderProfile(core::CoreInstance* inst, std::string_view spaceId,
                                                               std::string_view convId, int32_t convType,
                                                               std::string_view senderId) {
  if (!inst || convType != kConvGroup || text::IsBlank(convId) || text::IsBlank(senderId)) return std::nullopt;
  const std::string key = convSenderProfileKey(spaceId, convId, kConvGroup, senderId);
  {
    std::shared_lock lock(inst->mu);
    if (auto it = inst->convSenderProfileMap.find(key); it != inst->convSenderProfileMap.end()) return it->second;
  }
  auto disk = loadStored(*inst, key);
  if (!disk) return std::nullopt;
  std::unique_lock lock(inst->mu);
  // Another task may have put an entry meanwhile: one entry per key, the first one stays.
  return inst->convSenderProfileMap.emplace(key, *disk).first->second;
}

std::optional<core::convSenderProfile> loadConvSenderProfileKV(std::string_view storeKey) {
  auto bytes = kv::GetBytes(kv::kScopeConvSender, storeKey);
  if (!bytes || bytes->empty()) return std::nullopt;
  StoredSenderProfile stored;
  if (jsonx::Read(*bytes, stored)) return std::nullopt;
  return core::convSenderProfile{std::move(stored.nick), std::move(stored.avatar), stored.sendTime};
}

void storeConvSenderProfileKV(std::string_view storeKey, const core::convSenderProfile* profile) {
  if (!profile || text::IsBlank(storeKey)) return;
  const StoredSenderProfile stored{profile->nick, profile->avatar, profile->sendTime};
  (void)kv::PutBytes(kv::kScopeConvSender, storeKey, jsonx::Write(stored));
}

}  // namespace pc::api_impl::conv_sender
