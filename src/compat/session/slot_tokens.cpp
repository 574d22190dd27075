/*
 * Keeps the token pair of a slot as one protected record, keyed by node and account. Blank
 * identifiers are caught before a key is built. The validity checks of LoginedAccountEntry also
 * live here, because they load the tokens from the store on each call.
 */
#include "compat/session/slot_tokens.h"

#include "compat/kv/kv.h"
#include "compat/session/keys.h"
#include "compat/session/secret_json.h"

namespace pc::session {

namespace {

constexpr std::string_view kSlotTokensWhat = "slot tokens";

bool BlankSlot(std::string_view nodeId, std::string_view accountId) {
  return TrimSpace(nodeId).empty() || TrimSpace(accountId).empty();
}

errs::Error EmptySlotTokenKey() { return errs::New("empty slot token key"); }

}  // namespace

std::expected<SlotTokens, errs::Error> LoadSlotTokens(std::string_view nodeId, std::string_view accountId) {
  if (BlankSlot(nodeId, accountId)) return std::unexpected(EmptySlotTokenKey());
  SlotTokens tokens;
  if (auto err = LoadSecretRecord(SlotTokenKey(nodeId, accountId), kSlotTokensWhat, tokens)) {
    return std::unexpected(err);
  }
  return tokens;
}

errs::Error SaveSlotTokens(std::string_view nodeId, std::string_view accountId, std::string_view accessToken,
                           std::string_view refreshToken) {
  if (BlankSlot(nodeId, accountId)) return EmptySlotTokenKey();
  // Blank tokens are not refused: they are stored as empty text, and Complete() reports them
  // later.
  SlotTokens tokens{TrimSpace(accessToken), TrimSpace(refreshToken)};
  return SaveSecretRecord(SlotTokenKey(nodeId, accountId), tokens);
}

errs::Error DeleteSlotTokens(std::string_view nodeId, std::string_view accountId) {
  // Not an error, unlike in load and save: SaveSlotTokens refuses such a slot, so there is nothing
  // to delete.
  if (BlankSlot(nodeId, accountId)) return nullptr;
  return kv::Delete(kv::kScopeBlank, SlotTokenKey(nodeId, accountId));
}

bool LoginedAccountEntry::IsValid() const {
  if (!HasIdentity()) return false;
  auto tokens = LoadSlotTokens(NodeId, AccountId);
  // A failed load also gives false, so false does not prove that the tokens are gone.
  return tokens && tokens->Complete();
}

bool LoginedAccountEntry::HasAccessToken() const {
  if (!HasIdentity()) return false;
  auto tokens = LoadSlotTokens(NodeId, AccountId);
  // Weaker than IsValid(): a slot with an access token but a blank refresh token passes here and
  // fails there.
  return tokens && tokens->HasAccessToken();
}

}  // namespace pc::session
