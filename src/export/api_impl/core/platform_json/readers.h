// Readers that pull typed values out of decoded platform JSON objects. The platform writes the same
// value under several spellings and kinds (a count as 3, 3.0 or "3"), so each reader tries a list of
// candidate keys in order and converts leniently. Every number conversion is defined for any input:
// NaN reads as 0, infinities and values beyond the target type as the type's nearest limit.
#pragma once

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "compat/vymodel/ids.h"
#include "tools/errs/errs.h"

namespace pc::api_impl::platform_json {

// The candidate keys of one read, tried in order: a braced list at the call ({"groupId", "group_id"})
// or any run of keys the caller holds. Refers to the caller's keys for the time of the call.
class Keys {
 public:
  Keys(std::initializer_list<std::string_view> keys) : keys_(keys.begin(), keys.size()) {}
  Keys(std::span<const std::string_view> keys) : keys_(keys) {}
  auto begin() const { return keys_.begin(); }
  auto end() const { return keys_.end(); }

 private:
  std::span<const std::string_view> keys_;
};

// The first key present with a non-null value whose text form, trimmed, is not empty. Texts as they
// are, booleans as true/false, numbers in their shortest decimal form with an exponent from one
// million on and below 0.0001 (1.234567e+06, 1e-05), objects and lists as compact JSON. "" when none.
// `object` may be anything: a value that is not an object has no keys.
std::string mapString(const nlohmann::json& object, Keys keys);

// The first key holding a number or a text. Numbers are truncated toward zero; a text is trimmed and
// read as a base-10 integer (beyond the range: the nearest limit; no number: 0, and later keys are
// not looked at). Other kinds are passed over; 0 when no key is usable.
int32_t mapInt32(const nlohmann::json& object, Keys keys);
int64_t mapInt64(const nlohmann::json& object, Keys keys);
// One value read by the rule of mapInt64; 0 for a value of a kind it passes over.
int64_t valueInt64(const nlohmann::json& value);

// The first key holding a boolean (itself), a number (true when not zero) or a text (true when,
// trimmed, it is "true" in any letter case, or when it is exactly "1"). False when none.
bool mapBool(const nlohmann::json& object, Keys keys);
// `fallback` when `object` is no object or lacks `key`; otherwise mapBool of that key.
bool mapBoolDefault(const nlohmann::json& object, std::string_view key, bool fallback);

// A JSON number text in the readers' number form (the rule of mapString).
std::string numberText(const nlohmann::json& number);

// An answer's data as an object: an empty text gives {"resultData": [], "hasMore": false}; the text
// null gives a null value (no object); anything that is not a JSON object is an error.
std::expected<nlohmann::json, errs::Error> parseJSONObject(std::string_view data);

// An answer's data as a list of objects: an empty text or null gives no items; a list of objects is
// taken as it is; otherwise the object members of the `list` member of an object (other items
// skipped; no such list gives no items). Text that decodes as neither is an error.
std::expected<std::vector<nlohmann::json>, errs::Error> parseJSONArrayOrEmpty(std::string_view data);

// A member page answer {"total", "members"}.
struct MemberRows {
  int64_t total = 0;
  std::vector<nlohmann::json> members;  // the object items of `members`
};
// An empty or null text gives total 0 and no rows; text that is not a JSON object is an error.
std::expected<MemberRows, errs::Error> parseMemberRowsFromPlatform(std::string_view data);

// Each text trimmed, blank ones dropped, order kept.
std::vector<std::string> trimNonEmptyStrings(const std::vector<std::string>& list);

// The avatar of an account, friend or group record: its own `objectId`, `providerId`, `objectKey`;
// then a missing provider id or object key from the first nested objects under `avatar`,
// `accountAvatar`, `accountFriendAvatar`, `groupAvatar`; then, when the object key is still empty, the
// first text of `accountAvatar`, `accountFriendAvatar`, `groupAvatar` that is not an http(s) address.
// All empty for a record that is empty or no object.
vymodel::AvatarRef parseAvatarObjectFromAccountFields(const nlohmann::json& record);
// As above; a `groupAvatar` text that is not a web address is the object key when it is still empty.
vymodel::AvatarRef parseAvatarObjectFromPlatformRaw(const nlohmann::json& record);

}  // namespace pc::api_impl::platform_json
