// The mutual-TLS client configuration: trust only the deployment's server CA, present the
// deployment's client certificate. Built once per process from the embedded deployment files.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "compat/pki/secret_text.h"
#include "tools/errs/errs.h"

namespace pc::pki {

inline constexpr std::string_view kServerCAFile = "pki/server-ca.crt";
inline constexpr std::string_view kClientCertFile = "pki/client.crt";
inline constexpr std::string_view kClientKeyFile = "pki/client.key";
inline constexpr std::string_view kClientP12File = "pki/client.p12";
inline constexpr std::string_view kP12PasswordEnv = "VYIM_PKI_P12_PASSWORD";
inline constexpr std::string_view kP12PasswordEnvAlt = "OMBRIX_PKI_P12_PASSWORD";

// PEM texts ready for the TLS library. Minimum protocol TLS 1.2; peer verification always on.
struct TLSClientConfig {
  std::string server_ca_pem;     // the only trusted roots
  std::string client_chain_pem;  // client certificate chain, leaf first
  SecretText client_key_pem;     // never logged
  std::string leaf_subject;      // subject of the parsed leaf, for diagnostics
};

using TLSOutcome = std::expected<TLSClientConfig, errs::Error>;

// Where the material comes from; replaceable so other sets can be checked.
struct TLSSources {
  std::function<std::optional<std::string>(std::string_view path)> read_file;
  std::function<std::string(std::string_view name)> getenv;
  bool p12_fallback = false;  // development builds only
};

// Embedded deployment files, the process environment, the fallback when this is a development build.
TLSSources EmbeddedTLSSources();

// Builds the configuration; the first failure wins.
TLSOutcome BuildTLSConfig(const TLSSources& sources);

// The process-wide outcome, built on the first call (once, also under concurrent first calls);
// later calls return a copy of the configuration or the stored error.
TLSOutcome TLSConfig();

}  // namespace pc::pki
