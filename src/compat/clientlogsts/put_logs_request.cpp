/*
 * Turns a batch of log records into a ready HTTP POST. EncodeLogGroup writes the JSON body;
 * BuildPutLogsRequest takes that finished text, hashes and measures it, and signs the headers that
 * carry both results. The body must therefore stay as it was once the request is built. The
 * functions get their input through arguments and keep no state between calls, which is why the
 * time is passed in as well.
 */
#include "compat/clientlogsts/put_logs_request.h"

#include <arpa/inet.h>

#include <cstdio>
#include <ctime>

#include "compat/clientlogsts/digest.h"
#include "compat/clientlogsts/endpoint.h"
#include "compat/clientlogsts/v4_signature.h"
#include "tools/jsonx/writer.h"

namespace pc::clientlogsts {
namespace {

// The port is cut off first when SplitHostPort finds one; otherwise the whole text is tested.
// "localhost" needs its own comparison because inet_pton accepts numeric addresses only.
bool IsAddressHost(const std::string& endpoint) {
  std::string host = endpoint;
  if (auto hp = SplitHostPort(endpoint)) host = hp->host;
  unsigned char buf[16];
  return host == "localhost" || ::inet_pton(AF_INET, host.c_str(), buf) == 1 ||
         ::inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

// Works byte by byte, so a space (0x20) becomes "%20" and a two-byte UTF-8 letter becomes two
// escapes. A slash is escaped too, which keeps a log store's name within one path segment.
std::string PathEscape(std::string_view s) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kDigits[c >> 4];
      out += kDigits[c & 15];
    }
  }
  return out;
}

// "Thu, 09 Oct 2025 08:53:20 GMT", whatever the locale.
std::string HttpDate(int64_t unix_ms) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t t = static_cast<std::time_t>(unix_ms / 1000);
  std::tm utc{};
  gmtime_r(&t, &utc);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[utc.tm_wday], utc.tm_mday,
                kMonths[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
  return buf;
}

}  // namespace

std::string BatchPath(const std::string& logstore) { return "/logstores/" + PathEscape(logstore) + "/shards/lb"; }

std::string EncodeLogGroup(const BatchTarget& target, const std::vector<LogRecord>& records) {
  jsonx::Writer w;
  w.BeginObject();
  w.Key("__topic__");
  w.String(target.topic);
  w.Key("__source__");
  w.String(target.source);
  w.Key("__logs__");
  w.BeginArray();
  for (const auto& r : records) {
    w.BeginObject();
    w.Key("__time__");
    w.Int(r.time);
    for (const auto& [k, v] : r.contents) {
      w.Key(k);
      w.String(v);
    }
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
  return w.Take();
}

transport::HttpRequest BuildPutLogsRequest(const BatchTarget& target, const std::string& body,
                                           const StsCredentials& credentials, int64_t now_unix_ms) {
  const std::string virtual_host = target.project + "." + target.endpoint;
  // With project demo and endpoint localhost:8443, the connection goes to localhost:8443 while
  // Host says demo.localhost:8443.
  const bool direct = IsAddressHost(target.endpoint);
  const std::string path = BatchPath(target.logstore);
  const std::string date_time = V4DateTime(now_unix_ms);

  V4Request signed_part;
  signed_part.method = "POST";
  signed_part.path = path;
  signed_part.payloadSha256Hex = Sha256Hex(body);
  // The body goes as it is: JSON, uncompressed, so its raw size is its length.
  signed_part.headers = {
      {"Content-Type", "application/json"},
      {"Host", virtual_host},
      {"x-log-apiversion", std::string(kApiVersion)},
      {"x-log-bodyrawsize", std::to_string(body.size())},
      {"x-log-content-sha256", signed_part.payloadSha256Hex},
      {"x-log-date", date_time},
      {"x-log-signaturemethod", std::string(kV4SignatureMethod)},
  };
  // Added before signing, so the token is among the headers handed to V4Authorization; without a
  // token the header is left out rather than sent empty.
  if (!credentials.securityToken.empty()) {
    signed_part.headers.emplace_back("x-acs-security-token", credentials.securityToken);
  }

  transport::HttpRequest req;
  req.method = "POST";
  req.url = "https://" + (direct ? target.endpoint : virtual_host) + path;
  // The list handed over for signing is also the one sent; a value changed in between would no
  // longer match the signature.
  for (const auto& [k, v] : signed_part.headers) req.headers.Set(k, v);
  // Not signed in this version (x-log-date is), but sent with every request of the service.
  req.headers.Set("Date", HttpDate(now_unix_ms));
  req.headers.Set("Authorization", V4Authorization(signed_part, credentials.accessKeyId, credentials.accessKeySecret,
                                                   target.region, date_time));
  req.body = body;
  return req;
}

}  // namespace pc::clientlogsts
