// Readers and writers of the account-related JSON the platform sends and the host receives: the
// own account record, the host-facing account form, member settings, translation languages and
// loosely typed numbers. Pure functions, shared by the sign-in, notice and space code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "export/api_impl/core/instance/instance_records.h"

namespace pc::api_impl::core {

// The cache built from an account record: none for empty or undecodable bytes or a blank
// `accountId`. The number falls back to the id; the nickname flag starts true.
std::optional<accountCache> accountCacheFromLoginAccountJSON(std::string_view bytes);

// {"accountId","accountNo","email"}; "{}" for none.
std::string marshalAccountInfoJSON(const std::optional<AccountInfo>& info);
// The account form without `nickname` and `avatar`.
std::string marshalAccountInfoChangedJSON(const std::optional<AccountInfo>& info);
// `nickname` and `avatar` removed from a JSON object; any other text is returned unchanged.
std::string stripAccountFaceJSON(std::string_view text);

// False (not changed) only when both trimmed texts are non-blank and equal.
bool inferHasModifyNick(std::string_view accountNo, std::string_view nickname);

// Integers as they are, floats truncated, texts read as base-10 integers; 0 for anything else.
int64_t parseInt64Any(const nlohmann::json& value);

std::vector<TranslateLang> parseTranslateLangsJSON(std::string_view bytes);
std::vector<TranslateLang> normalizeTranslateLangItems(const std::vector<TranslateLang>& items);
// The name of the entry with the code, else the trimmed code itself.
std::string translateLangNameOf(const std::vector<TranslateLang>& items, std::string_view code);

struct platformAccountSettingView {
  std::string AccountID;
  bool FriendNeedVerify = true;
  bool AllowAddByInviteCode = false;
};
// The member setting object (none reads as an empty object).
platformAccountSettingView accountSettingFromExtProp(const nlohmann::json* setting);

}  // namespace pc::api_impl::core
