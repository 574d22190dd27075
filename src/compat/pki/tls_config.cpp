/*
 * Turns deployment files into checked PEM texts for a mutual-TLS client. BuildTLSConfig reads the
 * CA, then takes the client pair from the certificate and key files or, in development builds,
 * from a PKCS#12 bundle that FromP12 converts to PEM. Both ways pass through CheckPair before
 * anything is stored in the configuration. TLSConfig runs this once over the embedded sources and
 * keeps the outcome. Errors carry the text of OpenSSL's per-thread error queue, which is why the
 * code clears that queue around its parsing.
 */
#include "compat/pki/tls_config.h"

#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include "compat/pki/deploy_settings.h"

namespace pc::pki {
namespace {

struct BioFree { void operator()(BIO* b) const { BIO_free(b); } };
struct X509Free { void operator()(X509* x) const { X509_free(x); } };
struct PKeyFree { void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); } };
struct P12Free { void operator()(PKCS12* p) const { PKCS12_free(p); } };
using BioPtr = std::unique_ptr<BIO, BioFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;
using PKeyPtr = std::unique_ptr<EVP_PKEY, PKeyFree>;

// The pending OpenSSL error queue as one text (and cleared).
std::string OpenSSLErrors(std::string_view fallback) {
  std::string out;
  // ERR_get_error removes the entry it returns, oldest first, so the loop both collects the queue
  // and empties it.
  while (unsigned long e = ERR_get_error()) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    if (!out.empty()) out += "; ";
    out += buf;
  }
  return out.empty() ? std::string(fallback) : out;
}

errs::Error Fail(std::string text) { return errs::New(text); }

BioPtr MemBio(std::string_view bytes) {
  // The BIO reads the caller's bytes in place without copying them, so they must outlive it.
  return BioPtr(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
}

// Reads certificates in input order until the first one that cannot be read; whatever was parsed
// before it is kept, and an empty result means there was none.
std::vector<X509Ptr> ReadCerts(std::string_view pem) {
  std::vector<X509Ptr> out;
  BioPtr bio = MemBio(pem);
  while (X509* x = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) out.emplace_back(x);
  ERR_clear_error();  // the end of the input reads as an error
  return out;
}

std::string SubjectOf(X509* x) {
  char buf[512];
  X509_NAME_oneline(X509_get_subject_name(x), buf, sizeof buf);
  return buf;
}

// Checks that the chain's first certificate and the key form a pair; gives the leaf subject.
std::expected<std::string, errs::Error> CheckPair(std::string_view chain_pem, std::string_view key_pem) {
  // Errors left on this thread by earlier OpenSSL calls would otherwise show up in the messages
  // below.
  ERR_clear_error();
  std::vector<X509Ptr> chain = ReadCerts(chain_pem);
  BioPtr kbio = MemBio(key_pem);
  // Read after ReadCerts, which clears the queue when it finishes; in the other order the reason
  // for a bad key would be lost before OpenSSLErrors could report it.
  PKeyPtr key(PEM_read_bio_PrivateKey(kbio.get(), nullptr, nullptr, nullptr));
  if (chain.empty()) {
    return std::unexpected(Fail("mTLS: load client pem key pair: no certificate found"));
  }
  if (!key) {
    return std::unexpected(Fail("mTLS: load client pem key pair: " + OpenSSLErrors("no private key found")));
  }
  // Only the first certificate is compared with the key, so the leaf has to lead the chain; with
  // an issuer in front, a correct key would be refused as not matching.
  if (X509_check_private_key(chain.front().get(), key.get()) != 1) {
    return std::unexpected(
        Fail("mTLS: load client pem key pair: " + OpenSSLErrors("private key does not match certificate")));
  }
  if (!X509_get_subject_name(chain.front().get())) {
    return std::unexpected(Fail("mTLS: parse client leaf cert: " + OpenSSLErrors("no subject")));
  }
  return SubjectOf(chain.front().get());
}

#ifdef PC_DEVELOPMENT_BUILD
std::string PemOf(X509* x) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(bio.get(), x);
  char* data = nullptr;
  // The pointer refers to the BIO's own buffer, so the text is copied out before the BIO is freed
  // on return.
  long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(n));
}

SecretText PemOf(EVP_PKEY* k) {
  // Prefers a BIO on OpenSSL's secure heap for the private key and falls back to an ordinary
  // memory BIO when none can be made.
  BioPtr bio(BIO_new(BIO_s_secmem()));
  if (!bio) bio.reset(BIO_new(BIO_s_mem()));
  PEM_write_bio_PrivateKey(bio.get(), k, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio.get(), &data);
  return SecretText(std::string(data, static_cast<size_t>(n)));
}

std::string Trimmed(std::string s) {
  const char* ws = " \t\r\n\v\f";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

// The development bundle as a PEM chain and key.
std::expected<std::pair<std::string, SecretText>, errs::Error> FromP12(const TLSSources& src,
                                                                      const std::string& password) {
  auto bytes = src.read_file(kClientP12File);
  if (!bytes) {
    return std::unexpected(
        Fail("mTLS: read embedded " + std::string(kClientP12File) + ": open " + std::string(kClientP12File) +
             ": file does not exist"));
  }
  ERR_clear_error();
  BioPtr bio = MemBio(*bytes);
  std::unique_ptr<PKCS12, P12Free> p12(d2i_PKCS12_bio(bio.get(), nullptr));
  if (!p12) return std::unexpected(Fail("mTLS: decode client.p12: " + OpenSSLErrors("not a PKCS#12 bundle")));
  EVP_PKEY* key = nullptr;
  X509* leaf = nullptr;
  STACK_OF(X509)* cas = nullptr;
  if (PKCS12_parse(p12.get(), password.c_str(), &key, &leaf, &cas) != 1) {
    return std::unexpected(Fail("mTLS: decode client.p12: " + OpenSSLErrors("pkcs12: decryption failed")));
  }
  // PKCS12_parse hands over ownership of the key and the leaf; they are wrapped at once so that
  // each return below frees them.
  PKeyPtr key_owner(key);
  X509Ptr leaf_owner(leaf);
  std::string chain;
  // The leaf goes first, then the bundle's other certificates, as CheckPair and client_chain_pem
  // expect.
  if (leaf) chain += PemOf(leaf);
  for (int i = 0; cas && i < sk_X509_num(cas); ++i) chain += PemOf(sk_X509_value(cas, i));
  // Frees the stack together with its certificates; the chain already holds their PEM copies.
  sk_X509_pop_free(cas, X509_free);
  // A bundle can parse without containing both parts, so success above does not prove that a key
  // is present.
  if (chain.empty() || !key) {
    return std::unexpected(Fail("mTLS: client.p12 missing cert or private key"));
  }
  return std::make_pair(std::move(chain), PemOf(key));
}
#endif

}  // namespace

TLSSources EmbeddedTLSSources() {
  TLSSources s;
  s.read_file = [](std::string_view path) -> std::optional<std::string> {
    auto v = FindDeploymentFile(path);
    if (!v) return std::nullopt;
    return std::string(*v);
  };
  s.getenv = [](std::string_view name) -> std::string {
    // The name is a view that need not end in a null byte, so getenv gets a terminated copy; an
    // unset variable reads as empty.
    const char* v = std::getenv(std::string(name).c_str());
    return v ? std::string(v) : std::string();
  };
  s.p12_fallback = IsDevelopmentBuild();
  return s;
}

TLSOutcome BuildTLSConfig(const TLSSources& src) {
  TLSClientConfig cfg;
  auto ca = src.read_file(kServerCAFile);
  if (!ca) {
    return std::unexpected(Fail("mTLS: read embedded " + std::string(kServerCAFile) + ": open " +
                                std::string(kServerCAFile) + ": file does not exist"));
  }
  auto crt = src.read_file(kClientCertFile);
  auto key = src.read_file(kClientKeyFile);
  // Both files are needed to take this way; with just one of them the code goes on to the bundle.
  // A pair that is present but fails CheckPair is an error and does not fall back.
  if (crt && key) {
    SecretText key_text(std::move(*key));
    auto subject = CheckPair(*crt, key_text.Reveal());
    if (!subject) return std::unexpected(subject.error());
    cfg.client_chain_pem = std::move(*crt);
    cfg.client_key_pem = std::move(key_text);
    cfg.leaf_subject = std::move(*subject);
  } else {
    std::string password;
#ifdef PC_DEVELOPMENT_BUILD
    if (src.p12_fallback) {
      password = Trimmed(src.getenv(kP12PasswordEnv));
      // The second variable is consulted only when the first is unset or blank.
      if (password.empty()) password = Trimmed(src.getenv(kP12PasswordEnvAlt));
    }
#endif
    // Outside development builds nothing fills the password, so a missing certificate or key file
    // always ends here.
    if (password.empty()) {
      return std::unexpected(Fail(
          "mTLS: production build requires embedded " + std::string(kClientCertFile) + " + " +
          std::string(kClientKeyFile) + "; dev fallback needs " + std::string(kP12PasswordEnv) + " or " +
          std::string(kP12PasswordEnvAlt) + " for " + std::string(kClientP12File)));
    }
#ifdef PC_DEVELOPMENT_BUILD
    auto pair = FromP12(src, password);
    // Done before the outcome is looked at, so that the error return below also leaves this buffer
    // cleansed.
    OPENSSL_cleanse(password.data(), password.size());
    if (!pair) return std::unexpected(pair.error());
    auto subject = CheckPair(pair->first, pair->second.Reveal());
    if (!subject) return std::unexpected(subject.error());
    cfg.client_chain_pem = std::move(pair->first);
    cfg.client_key_pem = std::move(pair->second);
    cfg.leaf_subject = std::move(*subject);
#endif
  }
  // The CA was read first but is parsed last, so a broken client pair is reported ahead of an
  // unreadable CA.
  if (ReadCerts(*ca).empty()) {
    return std::unexpected(Fail("mTLS: parse embedded " + std::string(kServerCAFile) + " failed"));
  }
  cfg.server_ca_pem = std::move(*ca);
  return cfg;
}

TLSOutcome TLSConfig() {
  static std::once_flag once;
  static TLSOutcome* outcome = nullptr;  // kept for the life of the process
  // A failure is stored just like a success: later calls return the same error and the files are
  // not read again.
  std::call_once(once, [] { outcome = new TLSOutcome(BuildTLSConfig(EmbeddedTLSSources())); });
  return *outcome;
}

}  // namespace pc::pki
