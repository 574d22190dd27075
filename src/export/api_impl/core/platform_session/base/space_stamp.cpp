/*
 * Works out the current space and writes it into a request, leaving alone whatever already names
 * one. Both stamp functions follow the same path: spaceToStamp picks the space or gives "", then a
 * GET has its query extended while other methods have their body rebuilt. The JSON tree variant
 * and the text variant differ only in that last step, where the text variant copies members
 * without decoding them.
 */
#include "export/api_impl/core/platform_session/base/space_stamp.h"

#include <algorithm>
#include <cctype>

#include "compat/session/records.h"
#include "pkg/ccontext/notify_space.h"
#include "tools/jsonx/jsonx.h"
#include "tools/text/text.h"

namespace pc::api_impl::platform_session {
namespace {

bool EndsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The space a request gets, "" when it gets none.
std::string spaceToStamp(const PlatformSessionHost* host, std::string_view path) {
  // The null check must come first: currentSpaceOf alone would still return a task-bound space
  // without a host.
  if (!host || platformPathSkipsSpace(path)) return {};
  return currentSpaceOf(host);
}

bool isGet(std::string_view method) { return text::ToUpperAscii(text::TrimSpace(method)) == "GET"; }

// The query ends where a fragment begins: a parameter after "#" would never be sent.
void addSpaceQuery(std::string& path, std::string_view space) {
  // Without a "#", find gives npos and min turns it into the path's length, so the insert below
  // lands at the end. With space "s 1", "/a?x=1#f" becomes "/a?x=1&spaceId=s%201#f".
  const size_t fragment = std::min(path.find('#'), path.size());
  const std::string_view beforeFragment = std::string_view(path).substr(0, fragment);
  if (beforeFragment.find("spaceId=") != std::string_view::npos) return;
  const bool hasQuery = beforeFragment.find('?') != std::string_view::npos;
  path.insert(fragment, (hasQuery ? "&spaceId=" : "?spaceId=") + PercentEncode(space));
}

}  // namespace

bool platformPathSkipsSpace(std::string_view path) {
  // Cutting the query off first lets the suffix tests match "/member/profileUpdate?x=1", and keeps
  // text inside a query from exempting a path.
  std::string_view p = path.substr(0, path.find('?'));
  return p.find("/platform/node/auth/") != std::string_view::npos ||
         p.find("/platform/node/account/") != std::string_view::npos || EndsWith(p, "/member/profileUpdate") ||
         EndsWith(p, "/inviteCode/recognize");
}

std::string currentSpaceOf(const PlatformSessionHost* host) {
  std::string bound = session::TrimSpace(ccontext::NotifySpaceOfG());
  if (!bound.empty()) return bound;
  return host ? session::TrimSpace(host->UiSpaceId()) : std::string();
}

std::optional<nlohmann::json> withSpaceField(const std::optional<nlohmann::json>& body, std::string_view spaceId) {
  if (!body) return nlohmann::json{{"spaceId", std::string(spaceId)}};
  if (!body->is_object()) return body;
  auto it = body->find("spaceId");
  // A "spaceId" that is a number, null or blank text does not count as named and is overwritten
  // below.
  if (it != body->end() && it->is_string() && !session::TrimSpace(it->get<std::string>()).empty()) return body;
  nlohmann::json out = *body;  // a copy of the tree: integers stay 64-bit integers
  out["spaceId"] = std::string(spaceId);
  return out;
}

std::string PercentEncode(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The unsigned type matters: a byte above 0x7F held in a signed char would give a negative table
  // index. The UTF-8 bytes C3 A9 become "%C3%A9".
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

std::optional<std::string> withSpaceFieldText(const std::optional<std::string>& body, std::string_view spaceId) {
  // Written through the JSON writer so that quotes or backslashes in the identifier are escaped.
  const std::string quoted = jsonx::Write(std::string(spaceId));
  if (!body) return "{\"spaceId\":" + quoted + "}";
  jsonx::Doc doc;
  if (doc.Parse(*body) || doc.root().kind() != jsonx::Kind::Object) return body;
  std::string key;
  bool named = false;  // the last "spaceId" decides, as for a decoded object
  doc.root().ForEachMember([&](jsonx::Val k, jsonx::Val v) {
    if (k.StrView(key) != "spaceId") return;
    // Assigned anew for each match, so {"spaceId":"a","spaceId":""} ends as not named and gets
    // stamped.
    named = v.kind() == jsonx::Kind::String && !session::TrimSpace(v.Str()).empty();
  });
  if (named) return body;
  std::string out = "{";
  // Drops every old "spaceId" and ends each copied member with a comma, so the appended field
  // needs no separator check, even for an empty object. With space "s1", {"id":7.10,"spaceId":""}
  // becomes {"id":7.10,"spaceId":"s1"}.
  doc.root().ForEachMember([&](jsonx::Val k, jsonx::Val v) {
    if (k.StrView(key) == "spaceId") return;
    out.append(k.raw()).append(":").append(v.raw()).append(",");
  });
  return out + "\"spaceId\":" + quoted + "}";
}

StampedRequest stampPlatformSpace(const PlatformSessionHost* host, std::string_view method, std::string_view path,
                                  const std::optional<nlohmann::json>& body) {
  StampedRequest out{std::string(path), body};
  const std::string space = spaceToStamp(host, path);
  if (space.empty()) return out;
  if (isGet(method)) {
    addSpaceQuery(out.path, space);
    return out;
  }
  out.body = withSpaceField(body, space);
  return out;
}

StampedTextRequest stampPlatformSpaceText(const PlatformSessionHost* host, std::string_view method,
                                          std::string_view path, const std::optional<std::string>& body) {
  StampedTextRequest out{std::string(path), body};
  const std::string space = spaceToStamp(host, path);
  if (space.empty()) return out;
  if (isGet(method)) {
    addSpaceQuery(out.path, space);
    return out;
  }
  out.body = withSpaceFieldText(body, space);
  return out;
}

}  // namespace pc::api_impl::platform_session
