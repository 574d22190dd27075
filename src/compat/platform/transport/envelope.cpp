/*
 * Turns a response body into one envelope whichever of the two key styles it uses, and converts
 * auth action records to and from JSON. The parser reads both styles into locals through Text and
 * Int, then lets errCode decide which set fills the result. An absent or null member keeps its
 * default, while a member of the wrong kind ends decoding with a reason written to why. NodeVer
 * stays empty here, because it does not come from the body.
 */
#include "compat/platform/transport/envelope.h"

#include "compat/platform/transport/text_error.h"
#include "tools/text/text.h"
#include "tools/jsonx/tree_parse.h"

namespace pc::transport {
namespace {

using OJ = nlohmann::ordered_json;

// A member of a known kind; absent or null leaves the default. Wrong kinds are decoding errors.
bool Text(const OJ& o, const char* key, std::string* out, std::string* why) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return true;
  if (!it->is_string()) {
    *why = std::string("cannot unmarshal ") + it->type_name() + " into field " + key + " of type string";
    return false;
  }
  *out = it->get<std::string>();
  return true;
}

bool Int(const OJ& o, const char* key, int64_t* out, std::string* why) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return true;
  // The JSON library also counts unsigned values as integers, so one above INT64_MAX is turned
  // away before get could wrap it: 9223372036854775808 is an error, not a negative code. A float
  // such as 1.0 is refused too.
  if (it->is_number_integer() && !(it->is_number_unsigned() && it->get<uint64_t>() > INT64_MAX)) {
    *out = it->get<int64_t>();
    return true;
  }
  *why = std::string("cannot unmarshal ") + it->dump() + " into field " + key + " of type int";
  return false;
}

}  // namespace

std::expected<RsimEnvelope, errs::Error> parsePlatformEnvelope(std::string_view body) {
  auto fail = [](std::string why) { return std::unexpected(Errorf("decode response: " + why, errs::New(why))); };
  OJ j = jsonx::ParseTree<OJ>(body);
  if (j.is_discarded()) return fail("invalid JSON body");
  RsimEnvelope env;
  // A body of plain null is accepted as an empty envelope with Code 0, unlike an array or a
  // string, which fail below.
  if (j.is_null()) return env;
  if (!j.is_object()) return fail(std::string("cannot unmarshal ") + j.type_name() + " into envelope");
  std::string why;
  int64_t code = 0, err_code = 0;
  std::string message, space_id, str_code, err_msg, err_key, err_dlt;
  // The chain stops at the first member of a wrong kind, so why names that one.
  if (!Int(j, "code", &code, &why) || !Text(j, "message", &message, &why) || !Text(j, "spaceId", &space_id, &why) ||
      !Text(j, "strCode", &str_code, &why) || !Int(j, "errCode", &err_code, &why) ||
      !Text(j, "errMsg", &err_msg, &why) || !Text(j, "errKey", &err_key, &why) || !Text(j, "errDlt", &err_dlt, &why)) {
    return fail(why);
  }
  env.SpaceId = text::Trimmed(space_id);
  if (auto it = j.find("data"); it != j.end()) env.Data = std::move(*it);
  // A nonzero errCode wins even when code is set as well. With errCode 7, a blank errKey and
  // strCode "A", the result has Code 7 and StrCode "A". With errCode 0 or absent, errMsg, errKey
  // and errDlt are ignored.
  if (err_code != 0) {
    env.Code = err_code;
    env.Message = err_msg;
    env.StrCode = text::IsBlank(err_key) ? str_code : err_key;
    env.Detail = err_dlt;
  } else {
    env.Code = code;
    env.Message = message;
    env.StrCode = str_code;
  }
  return env;
}

OJ ToJSON(const AuthActionResp& r) {
  OJ o = OJ::object();
  o["action"] = r.action;
  o["actionData"] = r.actionData;
  if (r.restoredFromFrozen) o["restoredFromFrozen"] = true;
  return o;
}

std::expected<AuthActionResp, errs::Error> DecodeAuthAction(const OJ& data) {
  if (data.is_null()) return std::unexpected(errs::New("empty action data"));
  if (!data.is_object()) {
    return std::unexpected(errs::New(std::string("cannot unmarshal ") + data.type_name() + " into AuthActionResp"));
  }
  AuthActionResp r;
  std::string why;
  // A missing action is no error and leaves the string empty.
  if (!Text(data, "action", &r.action, &why)) return std::unexpected(errs::New(why));
  if (auto it = data.find("actionData"); it != data.end()) r.actionData = *it;
  if (auto it = data.find("restoredFromFrozen"); it != data.end() && !it->is_null()) {
    if (!it->is_boolean()) return std::unexpected(errs::New("cannot unmarshal into field restoredFromFrozen of type bool"));
    r.restoredFromFrozen = it->get<bool>();
  }
  return r;
}

}  // namespace pc::transport
