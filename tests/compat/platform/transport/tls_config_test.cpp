/*
 * Builds the client side of mutual TLS from a CA, a client certificate and a client key, and
 * checks both what loads and what is refused. TLSSources carries the file reader and the
 * environment lookup as callables, so a case can swap one piece and leave the others valid. The
 * last test covers a PKCS#12 bundle taking the place of an absent client key.
 */
#include <gtest/gtest.h>

#include "compat/pki/deploy_settings.h"
#include "compat/pki/tls_config.h"
#include "fixture.h"

namespace pc::transport::testing {
namespace {

TEST_F(PlatformFixture, EmbeddedDevelopmentMaterialBuilds) {
  auto cfg = pki::TLSConfig();
  ASSERT_TRUE(cfg) << errs::Text(cfg.error());
  EXPECT_FALSE(cfg->client_key_pem.empty());
  EXPECT_NE(cfg->leaf_subject.find("CN="), std::string::npos);
  EXPECT_TRUE(pki::FindDeploymentFile("res/pki/server-ca.crt"));
  EXPECT_FALSE(pki::FindDeploymentFile("pki/nope"));
}

TEST_F(PlatformFixture, BrokenMaterialFailsWithTheFirstError) {
  struct Case {
    const char* name;
    std::optional<std::string> ca, crt, key;
    const char* prefix;
  } cases[] = {
      {"no ca", std::nullopt, pki_.client_cert_pem, pki_.client_key_pem, "mTLS: read embedded pki/server-ca.crt: "},
      {"ca not pem", "junk", pki_.client_cert_pem, pki_.client_key_pem, "mTLS: parse embedded pki/server-ca.crt failed"},
      {"key of another cert", pki_.ca_pem, pki_.client_cert_pem, pki_.server_key_pem,
       "mTLS: load client pem key pair: "},
      {"cert not pem", pki_.ca_pem, "junk", pki_.client_key_pem, "mTLS: load client pem key pair: "},
  };
  // "key of another cert" joins two well-formed PEM texts that do not belong together, so matching
  // the pair must fail, not parsing.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pki::TLSSources s;
    s.read_file = [&c](std::string_view path) -> std::optional<std::string> {
      if (path == pki::kServerCAFile) return c.ca;
      if (path == pki::kClientCertFile) return c.crt;
      if (path == pki::kClientKeyFile) return c.key;
      return std::nullopt;
    };
    // Variables read as empty, so the outcome does not depend on the machine's environment.
    s.getenv = [](std::string_view) { return std::string(); };
    auto out = pki::BuildTLSConfig(s);
    ASSERT_FALSE(out);
    EXPECT_TRUE(errs::Text(out.error()).starts_with(c.prefix)) << errs::Text(out.error());
  }
}

TEST_F(PlatformFixture, Pkcs12FallbackInDevelopmentBuilds) {
  if (!pki::IsDevelopmentBuild()) GTEST_SKIP() << "the fallback exists only in development builds";
  auto p12 = devnode::ReadFile(pki_.p12_path);
  ASSERT_TRUE(p12);
  // The returned callables outlive this call, so they copy the bundle and both strings; pki_ is
  // reached through the fixture.
  auto sources = [&](std::string password_var, std::string password) {
    pki::TLSSources s;
    s.read_file = [this, p12](std::string_view path) -> std::optional<std::string> {
      if (path == pki::kServerCAFile) return pki_.ca_pem;
      if (path == pki::kClientCertFile) return pki_.client_cert_pem;
      if (path == pki::kClientP12File) return *p12;
      return std::nullopt;  // no client key
    };
    s.getenv = [password_var, password](std::string_view name) {
      return name == password_var ? password : std::string();
    };
    s.p12_fallback = true;
    return s;
  };
  // The padding of two spaces and a newline must be stripped before the bundle is decoded, or the
  // request would fail.
  auto ok = sources("OMBRIX_PKI_P12_PASSWORD", "  " + pki_.p12_password + "\n");
  node_->routes().Script("POST", "/p", {.body = R"({"code":0})"});
  auto r = MakeClient(ok)->PostJSON({}, node_->url(), "/p", nlohmann::json::object());
  EXPECT_TRUE(r.ok()) << errs::Text(r.err);

  auto wrong = pki::BuildTLSConfig(sources("VYIM_PKI_P12_PASSWORD", "wrong"));
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(errs::Text(wrong.error()).starts_with("mTLS: decode client.p12: "));

  auto no_fallback = sources("OMBRIX_PKI_P12_PASSWORD", pki_.p12_password);
  // Bundle and password are both right here; with the switch off, the absent key is an error
  // again.
  no_fallback.p12_fallback = false;
  ASSERT_FALSE(pki::BuildTLSConfig(no_fallback));
}

}  // namespace
}  // namespace pc::transport::testing
