/*
 * Checks how buildSLSLog turns a log entry into the ordered pairs that are shipped. The fixed keys
 * come first, the entry's fields follow sorted by name, storage credentials are left out, and
 * passwords, tokens and other sensitive values become "***". The first test compares whole lists,
 * so order and absence count too; the later ones put the value under test into a single field and
 * read the last pair, or search all values for a planted secret.
 */
#include <gtest/gtest.h>

#include "compat/clientlogsts/record.h"
#include "compat/logutil/sanitize.h"
#include "shipper_fixture.h"

namespace pc::clientlogsts {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

class RecordTest : public testing::ShipperTest {};

TEST_F(RecordTest, FixedKeysFirstThenFieldsWithCredentialsLeftOutAndSecretsMasked) {
  struct Case {
    const char* name;
    vylog::Level level;
    std::string msg;
    vylog::Fields fields;
    std::string version;
    // Fields sort by byte, so "Token" comes before "password". A line with its own pid, did and
    // apv drops the fixed ones, and its own values move to their sorted places among the fields:
    // apv, did, pid.
    Pairs want;
  } cases[] = {
      {"error with fields",
       vylog::Level::Error,
       "boom",
       {{"n", 5}, {"ok", true}, {"list", nlohmann::json::array({1, 2})}, {"empty", ""}, {"nil", nullptr}},
       "1.2.3",
       {{"env", "dev"}, {"msg", "boom"}, {"lvl", "error"}, {"pid", "macOS"}, {"did", "dev-1"}, {"apv", "1.2.3"},
        {"list", "[1 2]"}, {"n", "5"}, {"nil", "<nil>"}, {"ok", "true"}}},
      {"fatal is panic, no message, no version",
       vylog::Level::Fatal,
       "",
       {},
       "",
       {{"env", "dev"}, {"lvl", "panic"}, {"pid", "macOS"}, {"did", "dev-1"}}},
      {"business line keeps its own pid, did and apv",
       vylog::Level::Error,
       "m",
       {{"pid", "iOS"}, {"did", "other"}, {"apv", "9"}},
       "1.2.3",
       {{"env", "dev"}, {"msg", "m"}, {"lvl", "error"}, {"apv", "9"}, {"did", "other"}, {"pid", "iOS"}}},
      {"credentials never leave, secrets masked",
       vylog::Level::Error,
       "m",
       {{"accessKeyId", "AK"},
        {"securityToken", "ST"},
        {"accessKeySecret", "SK"},
        {"password", "pw"},
        {"Token", "tk"},
        {"refreshToken", "rt"}},
       "",
       {{"env", "dev"}, {"msg", "m"}, {"lvl", "error"}, {"pid", "macOS"}, {"did", "dev-1"}, {"Token", "***"},
        {"password", "***"}, {"refreshToken", "***"}}},
      {"a field named like a fixed key does not repeat it",
       vylog::Level::Error,
       "m",
       {{"lvl", "x"}, {"env", "y"}, {"", "z"}},
       "",
       {{"env", "dev"}, {"msg", "m"}, {"lvl", "error"}, {"pid", "macOS"}, {"did", "dev-1"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = buildSLSLog(MakeEntry(c.level, c.msg, c.fields), c.version);
    EXPECT_EQ(r.time, 1'760'000'000);
    // Comparing the whole list also proves that the credential keys are absent and that no fixed
    // key appears twice.
    EXPECT_EQ(r.contents, c.want);
  }
}

// A field can carry a whole request body, as text or as a JSON value: a password or token at any
// depth leaves the machine as "***", and the rest of the field as it was.
TEST_F(RecordTest, SecretsNestedInAFieldAreMaskedAtAnyDepth) {
  // Holds secrets as a direct member, inside an object in a list, and as a whole object, which is
  // replaced in one piece.
  const nlohmann::json object = {
      {"password", "pw-2"},
      {"inner", {{"Token", "tk-2"}, {"keep", "v"}, {"list", {{{"newPassword", "np-2"}, {"n", 1}}}}}},
      {"refreshToken", {{"whole", "object"}}},
  };
  // The secret sits in the innermost object and is then wrapped a hundred times, so a search that
  // stops at a small depth would let it through.
  std::string deep = R"({"password":"pw-deep"})";
  for (int i = 0; i < 100; ++i) deep = R"({"a":)" + deep + "}";
  const struct {
    const char* name;
    nlohmann::json value;
    // The form depends on the input. JSON values are written as map[...], JSON text that held a
    // secret is rewritten, and text without one keeps even its spacing. Text that is cut off
    // cannot be parsed and is masked in place. In form data a mask ends at "&", but after "code="
    // in plain text it also swallows the following " msg=m".
    std::string shipped;
  } cases[] = {
      // A masked JSON text is written again compact, keys sorted, as the process log's payloads.
      {"a JSON body as text",
       R"({"user":"u","password":"pw-1","auth":{"token":"tk-1","list":[{"refreshToken":"rt-1"}]}})",
       R"({"auth":{"list":[{"refreshToken":"***"}],"token":"***"},"password":"***","user":"u"})"},
      {"a member holding an object", R"( {"token":{"a":"tk-3"}, "n":2})", R"({"n":2,"token":"***"})"},
      {"a JSON value", object,
       "map[inner:map[Token:*** keep:v list:[map[n:1 newPassword:***]]] password:*** refreshToken:***]"},
      {"JSON inside a JSON string", R"({"outer":"{"password":"pw-4"}"})", R"({"outer":"{"password":"***"}"})"},
      {"form data", "user=u&password=pw-5&token=tk-5", "user=u&password=***&token=***"},
      {"nested a hundred deep", deep, [&] {
         // Wrapped the same way as the input, so the expected text already has the compact form.
         std::string want = R"({"password":"***"})";
         for (int i = 0; i < 100; ++i) want = R"({"a":)" + want + "}";
         return want;
       }()},
      {"words naming a key", "invalid password", "invalid password"},
      // "code" is a sensitive key (one-time codes), so a code pair in plain text is masked as every
      // log line masks it; an error text without a sensitive key stays readable.
      {"an error text with a code pair", "client-log-sts failed: http=401 code=1 msg=m",
       "client-log-sts failed: http=401 code=***"},
      {"an error text", "client-log-sts failed: http=401 msg=m", "client-log-sts failed: http=401 msg=m"},
      {"no secret", R"({"user":"u", "n":[1,2]})", R"({"user":"u", "n":[1,2]})"},
      {"JSON cut off", R"({"user":"u","password":"pw-6","note":)", R"({"user":"u","password":"***","note":)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = buildSLSLog(MakeEntry(vylog::Level::Error, "m", {{"body", c.value}}), "");
    // "body" is the entry's only field and fields follow the fixed keys, so it is the last pair.
    EXPECT_EQ(r.contents.back(), (std::pair<std::string, std::string>{"body", c.shipped}));
  }
}

// Every key of the one list, wherever a shipped field holds it, and the signature of an address:
// none of the planted values leaves the machine, and the rest of the field does, unchanged.
TEST_F(RecordTest, EveryListedKeyAndEverySignedAddressIsMaskedWhereverAFieldHoldsIt) {
  const std::string secret = "PLANTED-9f3";
  // Runs over the list itself, so a key added there is covered here without a change to this test.
  for (std::string_view keyView : logutil::SensitiveKeys()) {
    const std::string key(keyView);
    SCOPED_TRACE(key);
    const struct {
      const char* form;
      nlohmann::json value;
      // Full equality shows both that the secret is gone and that its neighbours survive. Maps
      // print sorted, so the key's place in the first form depends on its name: "code" comes
      // before "keep", "password" after it.
      std::string shipped;
    } cases[] = {
        {"member of a JSON value", {{"inner", {{key, secret}, {"keep", "v"}}}},
         key < "keep" ? "map[inner:map[" + key + ":*** keep:v]]" : "map[inner:map[keep:v " + key + ":***]]"},
        {"member nested in JSON text", nlohmann::json{{"a", {{"b", {{key, secret}}}}}, {"keep", 1}}.dump(),
         R"({"a":{"b":{")" + key + R"(":"***"}},"keep":1})"},
        {"form data", "a=1&" + key + "=" + secret + "&keep=2", "a=1&" + key + "=***&keep=2"},
        {"query pair of an address", "GET https://h/p?" + key + "=" + secret + "&keep=3 failed",
         "GET https://h/p?" + key + "=***&keep=3 failed"},
        {"query pair after \"#\"", "https://h/real-auth/#?" + key + "=" + secret + "&lang=en",
         "https://h/real-auth/#?" + key + "=***&lang=en"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.form);
      auto r = buildSLSLog(MakeEntry(vylog::Level::Error, "m", {{"body", c.value}}), "");
      EXPECT_EQ(r.contents.back(), (std::pair<std::string, std::string>{"body", c.shipped}));
    }
  }

  // Both query values have to go, the expiry as well as the signature.
  const std::string signedUrl = "https://h/o/k/0?exp=1760000000&sig=SIG-7a1";
  // The same address is placed in the message, in a plain field, deep inside a JSON value and
  // inside JSON text, so each route through the masking meets it.
  const auto r = buildSLSLog(MakeEntry(vylog::Level::Error, "download failed url=" + signedUrl,
                                       {{"url", signedUrl},
                                        {"detail", {{"parts", {{{"href", signedUrl}}}}}},
                                        {"text", R"({"href":")" + signedUrl + R"("})"}}),
                             "");
  // The record's own time has the same digits as the expiry, but it is held in r.time and not in
  // the contents, so it cannot cause a false match.
  for (const auto& [key, value] : r.contents) {
    EXPECT_EQ(value.find("SIG-7a1"), std::string::npos) << key << "=" << value;
    EXPECT_EQ(value.find("1760000000"), std::string::npos) << key << "=" << value;
  }
  // Index 1 is the message, which follows "env" when it is not empty. The address stays readable
  // up to its query, and each value is masked separately.
  EXPECT_EQ(r.contents[1], (std::pair<std::string, std::string>{"msg", "download failed url=https://h/o/k/0?exp=***&sig=***"}));
}

}  // namespace
}  // namespace pc::clientlogsts
