// The secrets of addresses: what a signed address and a query carry, masked in a text, in a logged
// body and in every line of the process log.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "compat/logutil/address_secrets.h"
#include "compat/logutil/sanitize.h"
#include "vylog/logger.h"
#include "vylog/memory_hook.h"

namespace pc::logutil {
namespace {

// Listed keys are matched without regard to letter case and after URL-unescaping, but the key is
// written back as it stood: "identify%54oken" unescapes to "identifyToken", so T2 is masked and
// "%54" stays. An expiry is masked only when its query also carries a signature, wherever the two
// stand: "Signature=S1&EXP=9" loses both values, while "exp=9&keep=1" is unchanged. Masking starts
// at a query inside an address and stops where the address ends, at a space or a quote.
TEST(AddressSecretsTest, SignaturesExpiriesAndListedKeysAreMaskedInEveryAddressOfATextOnly) {
  const struct {
    const char *name, *in, *want;
  } cases[] = {
      {"a signed object address", "https://127.0.0.1:4443/o/obj-1/0?exp=1760000000&sig=ab12cd",
       "https://127.0.0.1:4443/o/obj-1/0?exp=***&sig=***"},
      {"signature in any letter case, expiry after it", "https://h/p?Signature=S1&EXP=9&keep=1",
       "https://h/p?Signature=***&EXP=***&keep=1"},
      {"an expiry without a signature stays", "https://h/p?exp=9&keep=1", "https://h/p?exp=9&keep=1"},
      {"listed keys, URL-escaped", "wss://h/ws?atk=T1&aid=u&identify%54oken=T2", "wss://h/ws?atk=***&aid=u&identify%54oken=***"},
      {"a query after \"#\"", "https://h/real-auth/#?identifyToken=T3&lang=zh-CN",
       "https://h/real-auth/#?identifyToken=***&lang=zh-CN"},
      {"a query of a page after \"#\"", "https://h/#/page?nodeId=n&sig=S2", "https://h/#/page?nodeId=n&sig=***"},
      {"two addresses in one line", "from https://a/x?sig=S4 to https://b/y?token=S5 done",
       "from https://a/x?sig=*** to https://b/y?token=*** done"},
      {"an address inside JSON text, \"&\" escaped", R"({"u":"https://h/o?exp=1\u0026sig=S6","n":1})",
       R"({"u":"https://h/o?exp=***\u0026sig=***","n":1})"},
      {"an address ends at a quote", R"(url="https://h/o?sig=S7" sig=plain)", R"(url="https://h/o?sig=***" sig=plain)"},
      {"pairs outside an address stay", "sig=S8&exp=1 at /o?sig=S9", "sig=S8&exp=1 at /o?sig=S9"},
      {"a path that names a key stays", "https://h/sig=x/atk/file?a=1", "https://h/sig=x/atk/file?a=1"},
      {"empty and masked values stay", "https://h/o?sig=&atk=***", "https://h/o?sig=&atk=***"},
      {"no scheme before \"://\"", "://h/o?sig=S10", "://h/o?sig=S10"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WithAddressSecretsMasked(c.in), c.want);
    // A marker value: when nothing is masked, MaskAddressSecrets returns false and must leave the
    // output argument as it was.
    std::string out = "untouched";
    // The expected result follows from the table: true exactly when the wanted text differs from
    // the input.
    EXPECT_EQ(MaskAddressSecrets(c.in, out), std::string(c.in) != c.want);
    if (std::string(c.in) == c.want) {
      EXPECT_EQ(out, "untouched");
    }
  }
  // A query pair alone does not make an address.
  EXPECT_FALSE(HoldsAddress("no address here ?sig=1"));
  EXPECT_TRUE(HoldsAddress("x https://h"));
}

// A body quoting a signed address is logged without its signature, as JSON and as text.
TEST(AddressSecretsTest, LoggedBodiesMaskTheAddressesTheyHold) {
  EXPECT_EQ(SanitizePayload(R"({"fileUrl":"https://h/o/k?exp=1&sig=S1","avatar":{"url":"https://h/o/a?exp=2&sig=S2"}})"),
            R"({"avatar":{"url":"https://h/o/a?exp=***\u0026sig=***"},"fileUrl":"***"})");
  // This body is not JSON, so it is masked as plain text and keeps its "&" and everything around
  // the address.
  EXPECT_EQ(SanitizePayload("GET https://h/o/k?exp=1&sig=S3 failed"), "GET https://h/o/k?exp=***&sig=*** failed");
  EXPECT_EQ(SanitizePayload(R"({"jump":"https://h/real-auth/#?identifyToken=S4&lang=en"})"),
            R"({"jump":"https://h/real-auth/#?identifyToken=***\u0026lang=en"})");
}

// Loading this package masks every line of the process log: the message, text fields and texts
// inside list and object fields, both in the written line and in the entry a hook keeps.
TEST(AddressSecretsTest, EveryLogLineIsMaskedOnceThisPackageIsLoaded) {
  // The hook keeps both the written lines and the structured entries, so each form can be checked
  // on its own.
  auto hook = std::make_shared<vylog::MemoryHook>();
  vylog::Logger logger(vylog::Level::Debug, "m", nullptr, {hook});
  const std::string signedUrl = "https://h/o/k?exp=17&sig=SIG-LINE";
  // The signed address goes in three ways: inside the message, as a text field and as an element
  // of a list.
  logger.log(vylog::Level::Info, "uploaded fileUrl=" + signedUrl,
             {{"url", signedUrl}, {"list", nlohmann::json::array({signedUrl, 1})}, {"plain", "https://h/p?a=1"}});
  // These fields are views of the caller's data, a second route into the logger that has to mask
  // as well.
  vylog::Field viewFields[] = {{"addr", vylog::FieldValue::Text(signedUrl)}, {"n", vylog::FieldValue::Int(3)}};
  logger.logView(vylog::Level::Error, "dial " + signedUrl + ": refused", viewFields);

  const auto lines = hook->Lines();
  ASSERT_EQ(lines.size(), 2u);
  for (const auto& line : lines) {
    EXPECT_EQ(line.find("SIG-LINE"), std::string::npos) << line;
    EXPECT_NE(line.find("exp=***\\u0026sig=***"), std::string::npos) << line;
  }
  EXPECT_NE(lines[0].find(R"("plain":"https://h/p?a=1")"), std::string::npos) << "an address without a secret stays";
  for (const auto& entry : hook->Entries()) {
    EXPECT_EQ(entry.Message.find("SIG-LINE"), std::string::npos) << entry.Message;
    // dump() turns the whole value into text, so a secret left inside the nested list would be
    // found too.
    for (const auto& [key, value] : entry.fields) EXPECT_EQ(value.dump().find("SIG-LINE"), std::string::npos) << key;
  }
  // Masking has to work on a copy: writing through the view would change data the caller still
  // owns.
  EXPECT_EQ(viewFields[0].value.text, signedUrl) << "the caller's own fields are left as they are";
}

}  // namespace
}  // namespace pc::logutil
