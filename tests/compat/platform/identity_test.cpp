/*
 * Checks the identity that a client attaches to its requests, as headers and as handshake query,
 * and the masking of secrets in URLs. Fixed values and two resolvers are registered for the whole
 * process, and the header and query builders read them on each call. The fixture therefore clears
 * them after each test.
 */
#include "compat/platform/identity.h"

#include <gtest/gtest.h>

#include "compat/platform/query.h"

namespace pc::platform {
namespace {

class IdentityTest : public ::testing::Test {
 protected:
  void TearDown() override {
    SetFixedClientHeaders("", "", "", "", "", "", "", "");
    SetClientLangResolver(nullptr);
    SetClientSysNtfResolver(nullptr);
  }
  // The device name holds a non-ASCII letter and a line break followed by what looks like another
  // header.
  void SetAll() { SetFixedClientHeaders("4", "dev1", "1.2.3", std::string(kSdkVersion), "14.1", "Zo\xc3\xab\r\nX-Evil: 1", "MBP", "p1"); }
};

TEST_F(IdentityTest, BeforeStartUpOnlyLanguageAndAuth) {
  Header h;
  ApplyClientHeaders(&h, " t1 ", "");
  // The operation id keeps its blanks here, and an empty token adds no entry at all.
  EXPECT_EQ(h.entries(), (std::map<std::string, std::string>{{"Lng", "en-US"}, {"Tid", " t1 "}}));
  ApplyClientHeaders(nullptr, "t", "a");  // no header set: nothing happens
}

TEST_F(IdentityTest, CanonicalNamesAndResolvers) {
  SetAll();
  SetClientLangResolver([] { return std::string("zh_TW"); });
  SetClientSysNtfResolver([] { return std::string(" ON "); });
  Header h;
  h.Set("pid", "old");
  ApplyClientHeaders(&h, "tid1", "tok");
  // The value set earlier as "pid" is replaced under the canonical name, not kept beside it.
  EXPECT_EQ(h.Get("Pid"), "4");
  EXPECT_TRUE(h.entries().contains("Pid"));
  // The resolver's "zh_TW" is mapped to "zh-CN", and " ON " is trimmed and lowered to "on".
  EXPECT_EQ(h.Get("lng"), "zh-CN");
  EXPECT_EQ(h.Get("sno"), "on");
  EXPECT_EQ(h.Get("Sdk"), "3.8.0");
  EXPECT_EQ(h.Get("atk"), "tok");
  // A device name cannot add header lines.
  EXPECT_EQ(h.Get("Dnm"), "Zo\xc3\xab  X-Evil: 1");

  // An unsupported or blank language falls back to "en-US", and "yes" is not an accepted
  // notification state, so that header is left out.
  for (auto [lang, want] : {std::pair{"fr", "en-US"}, {"  ", "en-US"}}) {
    SetClientLangResolver([lang] { return std::string(lang); });
    SetClientSysNtfResolver([] { return std::string("yes"); });
    Header h2;
    ApplyClientHeaders(&h2, "", "");
    EXPECT_EQ(h2.Get("Lng"), want);
    EXPECT_FALSE(h2.Has("Sno"));
  }
}

TEST_F(IdentityTest, OutgoingExtrasCannotOverrideIdentity) {
  SetAll();
  Header h;
  applyOutgoingHeaders(&h, {{"pid", "99"}, {"PID", "98"}, {"tid", " t9 "}, {"atk", "a"}, {"x-space-id", "s1"},
                            {"blank", "  "}, {"  ", "v"}});
  // Both spellings of the extra pid lose against the fixed value. Other extras are trimmed, and
  // those with a blank name or value are dropped.
  EXPECT_EQ(h.Get("Pid"), "4");
  EXPECT_EQ(h.Get("Tid"), "t9");
  EXPECT_EQ(h.Get("X-Space-Id"), "s1");
  EXPECT_FALSE(h.Has("Blank"));
  EXPECT_EQ(ClientAuthHeaders(" t ", "  "), (std::map<std::string, std::string>{{"tid", "t"}}));
}

TEST_F(IdentityTest, HandshakeQuery) {
  SetAll();
  Query q{{"bg", "x"}};
  AppendHandshakeQuery(&q, "t1", "secret", "u1", false, false);
  // The value already in the query is overwritten. A compression entry appears only in the second
  // call, where both flags are true.
  EXPECT_EQ(q["bg"], "false");
  EXPECT_FALSE(q.contains("cmp"));
  EXPECT_EQ(q["aid"], "u1");
  EXPECT_EQ(q["pid"], "4");
  AppendHandshakeQuery(&q, "", "", "", true, true);
  EXPECT_EQ(q["bg"], "true");
  EXPECT_EQ(q["cmp"], "gzip");

  std::string url = "wss://h:443/ws?" + EncodeQuery(q) + "#f";
  std::string masked = MaskURLSecrets(url);
  EXPECT_EQ(masked.find("secret"), std::string::npos);
  EXPECT_NE(masked.find("atk=***"), std::string::npos);
  // Only the secret's value changes; the neighbouring parameters and their order stay, also with a
  // scheme other than http or ws.
  EXPECT_EQ(MaskURLSecrets("veyra://x?a=1&identifyToken=abc&b=2"), "veyra://x?a=1&identifyToken=***&b=2");
}

}  // namespace
}  // namespace pc::platform
