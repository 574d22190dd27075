// The log service's request signature against fixed answers. The canonical request, the string to
// sign and the signature are computed here step by step as the signature version defines them,
// with OpenSSL's SHA-256 and HMAC directly, not with the client's or the development node's code;
// the final signature was also computed once with the openssl command line and is written down.
// Both the request the client builds and the development node's sink are held to these answers.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "compat/clientlogsts/put_logs_request.h"
#include "compat/clientlogsts/v4_signature.h"
#include "tools/devnode/log_signature.h"

namespace pc::clientlogsts {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Writes two lower-case digits per byte, the high half first: 0xf4 gives index 15 and then 4, so
// "f4". The loop variable is unsigned because a negative char would index before the table.
std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// The 32 digest bytes become 64 hex digits, the form in which the canonical request, the string to
// sign and the body digest header carry them. Empty input is valid and has its own digest.
std::string Sha256Hex(const std::string& bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EXPECT_EQ(EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr), 1);
  return Hex(std::string(reinterpret_cast<const char*>(md), len));
}

// Returns the 32 raw bytes, not hex, because each result is the key of the next step in
// ComputeAnswers; only the last one is written as hex. The string is built with its length, since
// a digest may contain zero bytes.
std::string HmacSha256(const std::string& key, const std::string& message) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EXPECT_NE(HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
                 reinterpret_cast<const unsigned char*>(message.data()), message.size(), md, &len),
            nullptr);
  return std::string(reinterpret_cast<const char*>(md), len);
}

// One batch of one record, sent at 2025-10-09 08:53:20.123 UTC.
const std::string kBody =
    R"({"__topic__":"","__source__":"","__logs__":[{"__time__":1760000000,"msg":"disk full","path":"/x"}]})";
// The project is put before the endpoint to form the host, proj.cn-test.log.example.com, and the
// region goes into the scope and the key chain. The log store appears in the path alone.
const BatchTarget kTarget{"cn-test.log.example.com", "cn-test", "proj", "app-errors", "", ""};
const StsCredentials kCredentials{"AKID-test", "secret-test", "token-test", 0};
// The last 123 milliseconds are there to be dropped: both date headers and the string to sign stop
// at the whole second.
constexpr int64_t kNowMs = 1'760'000'000'123;
// HMAC-SHA256 chain and signature computed with `openssl dgst -sha256 -mac HMAC`.
constexpr const char* kCommandLineSignature = "f4459edc6020892f4b06b1e510092fb3c8bee7cf1da23fbffa71a26ab91a665f";

// Keeps each intermediate value beside the final one, so a mismatch shows at which step two sides
// part, where a bare signature would only show that they do.
struct Answers {
  std::string bodySha256;
  std::string canonicalRequest;
  std::string stringToSign;
  std::string signature;
  std::string authorization;
};

// Each value depends on the one before it: the body digest goes into the canonical request, that
// request's digest into the string to sign, and that string into the signature. The literals are
// tied to kBody, kTarget, kCredentials and kNowMs; a change to one of these needs the matching
// literals and kCommandLineSignature changed too. The raw size of 99, for instance, is the length
// of kBody in bytes.
Answers ComputeAnswers() {
  Answers a;
  a.bodySha256 = Sha256Hex(kBody);
  // Method, path, the empty query, each signed header by name in lower case with its value, a
  // blank line, the signed names, the body's digest.
  a.canonicalRequest =
      "POST\n"
      "/logstores/app-errors/shards/lb\n"
      "\n"
      "content-type:application/json\n"
      "host:proj.cn-test.log.example.com\n"
      "x-acs-security-token:token-test\n"
      "x-log-apiversion:0.6.0\n"
      "x-log-bodyrawsize:99\n"
      "x-log-content-sha256:" + a.bodySha256 + "\n"
      "x-log-date:20251009T085320Z\n"
      "x-log-signaturemethod:hmac-sha256\n"
      "\n"
      "content-type;host;x-acs-security-token;x-log-apiversion;x-log-bodyrawsize;x-log-content-sha256;x-log-date;"
      "x-log-signaturemethod\n" +
      a.bodySha256;
  // Four lines: the algorithm, the time, the scope, and the digest of the canonical request in
  // place of its text.
  a.stringToSign = "SLS4-HMAC-SHA256\n20251009T085320Z\n20251009/cn-test/sls/aliyun_v4_request\n" +
                   Sha256Hex(a.canonicalRequest);
  // The key chain starts from the secret with the version's prefix and takes in the parts of the
  // scope in their order: day, region, service, closing word. A key derived this way serves only
  // that day and region.
  const std::string dateKey = HmacSha256("aliyun_v4secret-test", "20251009");
  const std::string regionKey = HmacSha256(dateKey, "cn-test");
  const std::string serviceKey = HmacSha256(regionKey, "sls");
  const std::string signingKey = HmacSha256(serviceKey, "aliyun_v4_request");
  a.signature = Hex(HmacSha256(signingKey, a.stringToSign));
  // The header names the key, the scope and the signature, but not which headers were signed. The
  // receiver has to work that list out from the request itself.
  a.authorization =
      "SLS4-HMAC-SHA256 Credential=AKID-test/20251009/cn-test/sls/aliyun_v4_request,Signature=" + a.signature;
  return a;
}

// Turns the client's request into what the node would see, without a network. The path is written
// out because the client holds a full URL, which the first test checks by itself; a request
// without a body becomes one with an empty body.
devnode::NodeRequest AsReceived(const transport::HttpRequest& sent) {
  devnode::NodeRequest req;
  req.method = sent.method;
  req.path = "/logstores/app-errors/shards/lb";
  req.target = req.path;
  req.headers = sent.headers.entries();
  req.body = sent.body.value_or("");
  return req;
}

const std::map<std::string, devnode::LogCredential> kSinkKeys{{"AKID-test", {"secret-test", "token-test"}}};

// Checks the computed signature against the written-down one first, so a mistake in the helpers
// stops the test before the client is measured by them.
TEST(V4SignatureFixedAnswer, TheClientSendsEveryRequiredHeaderSignedAsTheVersionDefines) {
  const Answers want = ComputeAnswers();
  ASSERT_EQ(want.signature, kCommandLineSignature);
  // The encoder must produce kBody byte for byte, because both the digest and the raw size are
  // taken over these exact bytes.
  ASSERT_EQ(EncodeLogGroup(kTarget, {LogRecord{1'760'000'000, {{"msg", "disk full"}, {"path", "/x"}}}}), kBody);

  const transport::HttpRequest sent = BuildPutLogsRequest(kTarget, kBody, kCredentials, kNowMs);
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.url, "https://proj.cn-test.log.example.com/logstores/app-errors/shards/lb");
  EXPECT_EQ(sent.body, kBody);
  // Compares names, values and order. Date is sent but is not among the signed names, and the
  // order here differs from the canonical one, where the names are sorted and the security token
  // comes before the x-log headers.
  EXPECT_EQ(sent.headers.entries(), (Pairs{
                                        {"Content-Type", "application/json"},
                                        {"Host", "proj.cn-test.log.example.com"},
                                        {"X-Log-Apiversion", "0.6.0"},
                                        {"X-Log-Bodyrawsize", "99"},
                                        {"X-Log-Content-Sha256", want.bodySha256},
                                        {"X-Log-Date", "20251009T085320Z"},
                                        {"X-Log-Signaturemethod", "hmac-sha256"},
                                        {"X-Acs-Security-Token", "token-test"},
                                        {"Date", "Thu, 09 Oct 2025 08:53:20 GMT"},
                                        {"Authorization", want.authorization},
                                    }));
}

TEST(V4SignatureFixedAnswer, TheSinkRebuildsTheSameAnswersAndAcceptsOnlyTheRequestAsSigned) {
  const Answers want = ComputeAnswers();
  const devnode::NodeRequest received = AsReceived(BuildPutLogsRequest(kTarget, kBody, kCredentials, kNowMs));
  EXPECT_EQ(devnode::V4CanonicalRequestOf(received), want.canonicalRequest);
  EXPECT_EQ(devnode::V4StringToSignOf(received, "cn-test"), want.stringToSign);
  EXPECT_EQ(devnode::V4AuthorizationOf(received, "AKID-test", "secret-test", "cn-test"), want.authorization);
  // The check returns a refusal or nothing, so an empty result means accepted. The message is read
  // only when the expectation fails, when there is a refusal to read.
  const auto accepted = devnode::CheckV4Request(received, kSinkKeys);
  EXPECT_FALSE(accepted) << accepted->message;

  // Copies the good request and replaces one header, or removes it when no value is given. The
  // name must be spelled as the client sends it, or the old header would stay beside the new one.
  // A replacement goes to the end of the list, which does not matter by itself because the
  // canonical form sorts by name.
  const auto withHeader = [&](const std::string& name, const std::optional<std::string>& value) {
    devnode::NodeRequest changed = received;
    std::erase_if(changed.headers, [&](const auto& h) { return h.first == name; });
    if (value) changed.headers.emplace_back(name, *value);
    return changed;
  };
  // Nothing is signed again after the change, so an altered value that passes the separate checks
  // still fails on the signature. A time one second later keeps the day and gets that far, whereas
  // the next day is already refused against the scope. The extra x-log header is refused because
  // the sink counts it among the signed ones.
  const struct {
    const char* name;
    devnode::NodeRequest request;
    std::string refusal;
  } cases[] = {
      {"another content type", withHeader("Content-Type", "text/plain"), "signature does not match"},
      {"another host", withHeader("Host", "other.cn-test.log.example.com"), "signature does not match"},
      {"another api version", withHeader("X-Log-Apiversion", "0.5.0"), "signature does not match"},
      {"another date, same day", withHeader("X-Log-Date", "20251009T085321Z"), "signature does not match"},
      {"another day", withHeader("X-Log-Date", "20251010T085320Z"), "x-log-date is not the scope's date"},
      {"no date", withHeader("X-Log-Date", std::nullopt), "x-log-date missing or malformed"},
      {"a malformed date", withHeader("X-Log-Date", "2025-10-09T08:53"), "x-log-date missing or malformed"},
      {"no signature method", withHeader("X-Log-Signaturemethod", std::nullopt),
       "x-log-signaturemethod is not hmac-sha256"},
      {"another signature method", withHeader("X-Log-Signaturemethod", "hmac-sha1"),
       "x-log-signaturemethod is not hmac-sha256"},
      {"no api version", withHeader("X-Log-Apiversion", std::nullopt), "no x-log-apiversion"},
      {"no raw size", withHeader("X-Log-Bodyrawsize", std::nullopt), "x-log-bodyrawsize does not match the body"},
      {"no body digest", withHeader("X-Log-Content-Sha256", std::nullopt), "body digest does not match"},
      {"another token", withHeader("X-Acs-Security-Token", "token-other"), "security token does not match"},
      {"a header added unsigned", withHeader("X-Log-Compresstype", "lz4"), "signature does not match"},
      {"another signature", withHeader("Authorization", "SLS4-HMAC-SHA256 Credential=AKID-test/20251009/cn-test/sls/"
                                                        "aliyun_v4_request,Signature=" + std::string(64, '0')),
       "signature does not match"},
      {"another region in the scope",
       withHeader("Authorization", "SLS4-HMAC-SHA256 Credential=AKID-test/20251009/cn-other/sls/"
                                   "aliyun_v4_request,Signature=" + want.signature),
       "signature does not match"},
      {"an unknown key", withHeader("Authorization", "SLS4-HMAC-SHA256 Credential=AKID-other/20251009/cn-test/sls/"
                                                     "aliyun_v4_request,Signature=" + want.signature),
       "unknown access key"},
      {"the first signature version", withHeader("Authorization", "LOG AKID-test:c2lnbmF0dXJl"), "no v4 authorization"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto refused = devnode::CheckV4Request(c.request, kSinkKeys);
    // Stops here when a changed request is accepted, since the next line reads the refusal.
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->message, c.refusal);
  }

  devnode::NodeRequest otherBody = received;
  // Swapping one letter keeps the body at 99 bytes, so the raw size still matches and the digest
  // is what catches the change.
  otherBody.body[otherBody.body.find("disk")] = 'D';
  EXPECT_EQ(devnode::CheckV4Request(otherBody, kSinkKeys)->message, "body digest does not match");
  // Headers and body are untouched here, so only the path inside the canonical request can make
  // the signature differ.
  devnode::NodeRequest otherPath = received;
  otherPath.path = "/logstores/other/shards/lb";
  EXPECT_EQ(devnode::CheckV4Request(otherPath, kSinkKeys)->message, "signature does not match");
}

// The query takes no part in a batch request; the canonical form still has one, the same on both
// sides: pairs sorted by their encoded key, a pair without a value written as its key alone.
TEST(V4SignatureFixedAnswer, TheCanonicalQueryIsSortedByEncodedKey) {
  const std::string emptySha = Sha256Hex("");
  const std::string want =
      "GET\n/logstores\na%20b=x%2Fy&logstoreName&offset=0\nhost:h\nx-log-date:20251009T085320Z\n\nhost;x-log-date\n" +
      emptySha;

  // The pairs are given out of order on purpose: "a b" becomes a%20b and moves to the front, the
  // slash in its value becomes %2F, and logstoreName, having no value, is written without an
  // equals sign. The spaces around the host value are trimmed.
  V4Request client{"GET", "/logstores", {{"offset", "0"}, {"logstoreName", ""}, {"a b", "x/y"}},
                   {{"Host", " h "}, {"x-log-date", "20251009T085320Z"}}, emptySha};
  EXPECT_EQ(V4CanonicalRequest(client), want);

  // The sink starts from the raw query text, where the space arrives as a plus sign; it has to
  // decode that and encode it again as %20 to match the client. Accept is present but stays out of
  // the signed names, and the last line is the digest of the empty body.
  devnode::NodeRequest sink;
  sink.method = "GET";
  sink.path = "/logstores";
  sink.query = "offset=0&logstoreName&a+b=x%2Fy";
  sink.headers = {{"Host", " h "}, {"x-log-date", "20251009T085320Z"}, {"Accept", "*/*"}};
  EXPECT_EQ(devnode::V4CanonicalRequestOf(sink), want);
}

}  // namespace
}  // namespace pc::clientlogsts
