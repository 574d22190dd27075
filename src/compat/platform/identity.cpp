/*
 * Keeps the process-wide client identity and writes it into request headers and into the query of
 * the long connection. Setters store fixed values and resolvers under an exclusive lock. Both
 * writers take their values from IdentityPairs, which works on a snapshot, so a changed language
 * or switch shows in the next request. They skip blank values and add the operation identifier and
 * token after the identity.
 */
#include "compat/platform/identity.h"

#include <array>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "compat/platform/env.h"
#include "compat/platform/strings.h"
#include "pkg/i18n/i18n.h"

namespace pc::platform {
namespace {

// The lock guards the three members below it; readers copy them out instead of keeping references.
struct IdentityState {
  std::shared_mutex mu;
  FixedClientHeaders fixed;
  ClientResolver lang;
  ClientResolver sno;
};

IdentityState& IdentityStateOf() {
  static IdentityState& s = *new IdentityState();  // never destroyed: read by tasks while the process exits
  return s;
}

// Must hold the same ten keys as IdentityPairs, in lower case, because IsReservedClientKey
// compares lowered text. "tid" and "atk" are absent, so applyOutgoingHeaders tests them
// separately.
constexpr std::array<std::string_view, 10> kReserved = {"pid", "did", "apv", "sdk", "osv",
                                                        "dnm", "dmd", "pdi", "lng", "sno"};

bool Blank(std::string_view s) { return TrimSpace(s).empty(); }

// The identity as (key, value) pairs in sending order; resolvers run outside the lock.
std::array<std::pair<std::string_view, std::string>, 10> IdentityPairs() {
  // Copies let the resolvers run after the lock is released: a resolver may be slow, or may itself
  // call a setter here, which would deadlock if the lock were still held.
  FixedClientHeaders f;
  ClientResolver lang, sno;
  {
    auto& s = IdentityStateOf();
    std::shared_lock lock(s.mu);
    f = s.fixed;
    lang = s.lang;
    sno = s.sno;
  }
  std::string lng = lang ? lang() : std::string();
  // The fallback comes before Normalize, so the machine locale is normalized in the same way as a
  // resolver's answer.
  if (Blank(lng)) lng = GetMachLocale();
  lng = i18n::Normalize(TrimSpace(lng));
  std::string sw = sno ? ToLowerAscii(TrimSpace(sno())) : std::string();
  // " ON " has become "on" by now and stays; "yes" is cleared, and the callers then leave the key
  // out.
  if (sw != "on" && sw != "off") sw.clear();
  return {{{"pid", std::move(f.Pid)},
           {"did", std::move(f.Did)},
           {"apv", std::move(f.Apv)},
           {"sdk", std::move(f.Sdk)},
           {"osv", std::move(f.Osv)},
           {"dnm", std::move(f.Dnm)},
           {"dmd", std::move(f.Dmd)},
           {"pdi", std::move(f.Pdi)},
           {"lng", std::move(lng)},
           {"sno", std::move(sw)}}};
}

}  // namespace

void SetFixedClientHeaders(std::string pid, std::string did, std::string apv, std::string sdk, std::string osv,
                           std::string dnm, std::string dmd, std::string pdi) {
  auto& s = IdentityStateOf();
  std::unique_lock lock(s.mu);
  // All eight values change in one locked step, so no reader sees a mix of old and new ones.
  s.fixed = {std::move(pid), std::move(did), std::move(apv), std::move(sdk),
             std::move(osv), std::move(dnm), std::move(dmd), std::move(pdi)};
}

FixedClientHeaders GetFixedClientHeaders() {
  auto& s = IdentityStateOf();
  std::shared_lock lock(s.mu);
  return s.fixed;
}

void SetClientLangResolver(ClientResolver fn) {
  auto& s = IdentityStateOf();
  std::unique_lock lock(s.mu);
  s.lang = std::move(fn);
}

void SetClientSysNtfResolver(ClientResolver fn) {
  auto& s = IdentityStateOf();
  std::unique_lock lock(s.mu);
  s.sno = std::move(fn);
}

bool IsReservedClientKey(std::string_view key) {
  // " PID " is reserved too, since blanks and case are removed before the comparison.
  std::string k = ToLowerAscii(TrimSpace(key));
  for (auto r : kReserved) {
    if (k == r) return true;
  }
  return false;
}

std::map<std::string, std::string> ClientAuthHeaders(std::string_view tid, std::string_view atk) {
  std::map<std::string, std::string> m;
  if (!Blank(tid)) m["tid"] = std::string(TrimSpace(tid));
  if (!Blank(atk)) m["atk"] = std::string(TrimSpace(atk));
  return m;
}

void ApplyClientHeaders(Header* header, std::string_view tid, std::string_view atk) {
  if (!header) return;
  for (auto& [key, value] : IdentityPairs()) {
    // A blank value leaves a header that is already in the set untouched.
    if (!Blank(value)) header->Set(key, value);
  }
  if (!Blank(tid)) header->Set("tid", tid);
  if (!Blank(atk)) header->Set("atk", atk);
}

void applyOutgoingHeaders(Header* header, const std::map<std::string, std::string>& extra) {
  if (!header) return;
  // The lookup is by exact lower-case key, the spelling ClientAuthHeaders produces; a missing key
  // gives an empty text, which ApplyClientHeaders skips.
  auto pick = [&](const char* key) {
    auto it = extra.find(key);
    return it == extra.end() ? std::string() : std::string(TrimSpace(it->second));
  };
  ApplyClientHeaders(header, pick("tid"), pick("atk"));
  for (const auto& [key, value] : extra) {
    std::string lower = ToLowerAscii(TrimSpace(key));
    // Without the "tid" and "atk" tests, another spelling such as "Tid" would replace the value
    // written above.
    if (lower.empty() || lower == "tid" || lower == "atk" || IsReservedClientKey(lower) || Blank(value)) continue;
    // Names that differ just in case share one header, and the later in map order wins: with "X-A"
    // and "x-a" the value of "x-a" stays.
    header->Set(TrimSpace(key), value);
  }
}

void AppendHandshakeQuery(Query* query, std::string_view tid, std::string_view atk, std::string_view aid,
                          bool background, bool compression) {
  if (!query) return;
  for (auto& [key, value] : IdentityPairs()) {
    // Moving the value is fine because the array is a temporary built for this call.
    if (!Blank(value)) (*query)[std::string(key)] = std::move(value);
  }
  if (!Blank(tid)) (*query)["tid"] = std::string(tid);
  if (!Blank(atk)) (*query)["atk"] = std::string(atk);
  if (!Blank(aid)) (*query)["aid"] = std::string(aid);
  (*query)["bg"] = background ? "true" : "false";
  if (compression) (*query)["cmp"] = "gzip";
}

}  // namespace pc::platform
