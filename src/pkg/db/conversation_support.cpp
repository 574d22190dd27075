/*
 * Resolves unique ids to conversation rows, and holds the common outcome rule for updates and the
 * conversion of JSON to column values. A lookup has two stages: CandidateKeys only takes the text
 * apart, then FindByUniqueId reads each possible key and lets the row itself confirm the match. A
 * wrongly parsed key therefore costs a read but does not produce a wrong answer. The functions
 * keep no state between calls.
 */
#include "pkg/db/conversation_support.h"

#include <algorithm>
#include <charconv>
#include <tuple>

#include "pkg/constant/constant.h"

namespace pc::db::conv {

Error NoUpdate() { return errs::WrapMsg(errs::New("RowsAffected == 0"), "no update"); }

Error UpdateOutcome(const std::expected<int64_t, Error>& changed, std::string_view failure) {
  if (!changed) return errs::WrapMsg(errs::WrapMsg(changed.error(), failure), "no update");
  if (*changed == 0) return NoUpdate();
  return nullptr;
}

namespace {

// The whole text must be a number that fits 32 bits: "100" passes, while "", "100x", "+100" and
// "3000000000" give no type.
std::optional<int32_t> ParseType(std::string_view text) {
  int32_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// Both forms of an id can lead to the same key, which is then kept once so it is not read twice.
void AddCandidate(std::vector<LocalConvKey>& out, std::string_view convId, int32_t type) {
  LocalConvKey key{std::string(convId), type};
  if (std::find(out.begin(), out.end(), key) == out.end()) out.push_back(std::move(key));
}

}  // namespace

std::vector<LocalConvKey> CandidateKeys(std::string_view space, std::string_view userId, std::string_view uniqueId) {
  std::vector<LocalConvKey> out;
  const std::string trimmed = constant::TrimSpace(space);
  const std::string prefix = trimmed + "|";
  const bool prefixed = uniqueId.starts_with(prefix);
  // Key: the space is always followed by "|", even when blank.
  if (prefixed) {
    std::string_view rest = uniqueId.substr(prefix.size());
    // With space "s1", the id "s1|100|bob" leaves "100|bob", giving type 100 and conversation
    // "bob". Only the first bar splits, so later ones stay in the conversation id.
    if (auto bar = rest.find('|'); bar != std::string_view::npos) {
      if (auto type = ParseType(rest.substr(0, bar))) AddCandidate(out, rest.substr(bar + 1), *type);
    }
  }
  // Conversation identifier: a blank space is left out, with its "|".
  if (!trimmed.empty() && !prefixed) return out;
  const std::string_view body = trimmed.empty() ? uniqueId : uniqueId.substr(prefix.size());
  // Conversation ids may contain underscores themselves, so the type is what follows the last one.
  const auto underscore = body.rfind('_');
  if (underscore == std::string_view::npos) return out;
  const auto type = ParseType(body.substr(underscore + 1));
  if (!type) return out;
  const std::string_view head = body.substr(0, underscore);
  if (*type == constant::GroupChatType || *type == constant::SharedBroadcastChatType) {
    AddCandidate(out, head, *type);
    return out;
  }
  // The user and the conversation id, the byte-wise smaller first.
  const std::string userFirst = std::string(userId) + "_";
  // For user "bob", "bob_carl" gives "carl" here and "alice_bob" gives "alice" in the second test.
  // "bob_bob" passes only the second, because equal ids are not smaller, so the conversation with
  // oneself is added once.
  if (head.starts_with(userFirst)) {
    const std::string_view convId = head.substr(userFirst.size());
    if (userId < convId) AddCandidate(out, convId, *type);
  }
  const std::string userLast = "_" + std::string(userId);
  if (head.ends_with(userLast)) {
    const std::string_view convId = head.substr(0, head.size() - userLast.size());
    if (!(userId < convId)) AddCandidate(out, convId, *type);
  }
  return out;
}

Result<std::optional<LocalConversation>> FindByUniqueId(sqlite::Conn& c, const std::string& space,
                                                       const std::string& userId, std::string_view uniqueId) {
  std::optional<LocalConversation> found;
  if (uniqueId.empty()) return found;
  // With ("b", 100) found, ("c", 100) is skipped unread, but ("a", 100) is still read and takes
  // over if it matches.
  for (const auto& key : CandidateKeys(space, userId, uniqueId)) {
    // A scan of the space's keys meets its rows in this order; the first match is the answer.
    if (found && std::tie(found->ConvId, found->ConvType) < std::tie(key.ConvId, key.ConvType)) continue;
    auto row = sqlite::First(c, M(), kTable,
                             sqlite::Where().And("space_id = ? AND conv_id = ? AND conv_type = ?",
                                                 {space, key.ConvId, int64_t(key.ConvType)}));
    if (!row) {
      if (sqlite::IsNotFound(row.error())) continue;
      return std::unexpected(row.error());
    }
    if (row->MatchesLookupId(uniqueId, userId)) found = std::move(*row);
  }
  return found;
}

sqlite::Value JsonToValue(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null: return nullptr;
    case nlohmann::json::value_t::boolean: return int64_t(v.get<bool>() ? 1 : 0);
    case nlohmann::json::value_t::number_integer: return v.get<int64_t>();
    // The parser stores non-negative numbers as unsigned, so an ordinary 5 takes this branch;
    // SQLite integers are signed.
    case nlohmann::json::value_t::number_unsigned: return static_cast<int64_t>(v.get<uint64_t>());
    case nlohmann::json::value_t::number_float: return v.get<double>();
    case nlohmann::json::value_t::string: return v.get<std::string>();
    // With the replace handler, invalid UTF-8 becomes a replacement character; the default handler
    // would throw.
    default: return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
}

}  // namespace pc::db::conv
