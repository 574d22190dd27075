/*
 * Turns the bytes of a member record into a face value or an error. The checks run from the whole
 * document down to the account id, so a failure returns before the optional fields are read.
 * Nickname, avatar and version never cause an error: a wrong kind leaves them empty or 0.
 */
#include "export/api_impl/core/instance/account/member_face_json.h"

#include <nlohmann/json.hpp>

#include "compat/errcode/errcode.h"
#include "export/api_impl/core/instance/account_json.h"
#include "pkg/ccontext/trim.h"
#include "tools/jsonx/tree_parse.h"

namespace pc::api_impl::core {
namespace {

std::string memberTextOf(const nlohmann::json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::expected<SpaceMemberFace, errs::Error> parseSpaceMemberFaceJSON(std::string_view bytes) {
  const auto j = jsonx::ParseTree<nlohmann::json>(bytes);
  if (j.is_discarded()) return std::unexpected(errs::New("spaceMember: invalid JSON"));
  if (!j.is_object()) return std::unexpected(errs::New("spaceMember: not an object"));
  // A missing or null id passes this test and ends at the blank check below with the coded error;
  // a number such as 12 stops here with the text error.
  if (auto id = j.find("accountId"); id != j.end() && !id->is_string() && !id->is_null()) {
    return std::unexpected(errs::New("spaceMember: accountId is not text"));
  }
  SpaceMemberFace face;
  face.accountId = ccontext::TrimSpace(memberTextOf(j, "accountId"));
  if (face.accountId.empty()) return std::unexpected(errcode::New(errcode::kAcctNotFound));
  face.nickname = ccontext::TrimSpace(memberTextOf(j, "nickname"));
  if (auto avatar = j.find("avatar"); avatar != j.end() && avatar->is_object()) {
    face.avatar.providerId = memberTextOf(*avatar, "providerId");
    face.avatar.objectKey = memberTextOf(*avatar, "objectKey");
  }
  // The loose number reader takes 7, 7.9 and "7" all as 7.
  if (auto version = j.find("version"); version != j.end()) face.version = parseInt64Any(*version);
  return face;
}

}  // namespace pc::api_impl::core
