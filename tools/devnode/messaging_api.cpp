/*
 * Plays the messaging service over TLS, with answers wrapped in an errCode/errMsg/errDlt/data
 * envelope. The constructor installs the conversation detail and message pull routes plus a
 * fallback for other paths; the Script methods put handlers on further paths. Each scripted
 * handler owns its captured answer or items, so callers need not keep them.
 */
#include "tools/devnode/messaging_api.h"

#include <atomic>

#include "pkg/api/routes.h"
#include "tools/gzip/gzip.h"

namespace pc::devnode {
namespace {

NodeResponse EnvelopeResponse(int status, std::string body) {
  NodeResponse r;
  r.status = status;
  r.body = std::move(body);
  r.headers.emplace_back("Content-Type", "application/json");
  return r;
}

// (pageNumber, showNumber) of the request's "pagination" record; (1, 0) when missing.
std::pair<int64_t, int64_t> PageOf(const std::string& body) {
  auto j = nlohmann::json::parse(body, nullptr, false);
  int64_t number = 1, show = 0;
  if (j.is_object() && j.contains("pagination") && j["pagination"].is_object()) {
    const auto& p = j["pagination"];
    if (p.contains("pageNumber") && p["pageNumber"].is_number_integer()) number = p["pageNumber"].get<int64_t>();
    if (p.contains("showNumber") && p["showNumber"].is_number_integer()) show = p["showNumber"].get<int64_t>();
  }
  return {number, show};
}

}  // namespace

MessagingApi::MessagingApi(TestPki pki, unsigned short port) {
  ListenerConfig cfg;
  cfg.server_cert_pem = pki.server_cert_pem;
  cfg.server_key_pem = pki.server_key_pem;
  cfg.client_ca_pem = pki.ca_pem;
  cfg.port = port;
  listener_ = std::make_unique<Listener>(std::move(cfg));
  // An unscripted POST succeeds with null data, so a client can call paths that a test does not
  // care about.
  listener_->routes().SetFallback([](const NodeRequest& req) {
    if (req.method != "POST") return EnvelopeResponse(405, Envelope(405, "method not allowed", "", "null"));
    return EnvelopeResponse(200, Envelope(0, "", "", "null"));
  });
  listener_->routes().Handle("POST", std::string(api::GetConversationDetail.Route()),
                             [this](const NodeRequest& req) { return details_.Answer(req); });
  listener_->routes().Handle("POST", std::string(api::PullMsgResult.Route()),
                             [this](const NodeRequest& req) { return PullPage(*messages_, req); });
}

MessagingApi::~MessagingApi() { Stop(); }

bool MessagingApi::Start(std::string* error) { return listener_->Start(error); }
void MessagingApi::Stop() { listener_->Stop(); }

std::string MessagingApi::Envelope(int64_t code, const std::string& msg, const std::string& dlt,
                                   const std::string& data) {
  nlohmann::json head = {{"errCode", code}, {"errMsg", msg}, {"errDlt", dlt}};
  std::string out = head.dump();
  // Drops the closing brace so that `data` can be spliced in as raw text, unparsed and unchanged.
  // Empty `data` gives {"errCode":0,"errDlt":"","errMsg":"","data":null} for code 0; anything else
  // must be valid JSON for the envelope to be valid.
  out.pop_back();
  return out + ",\"data\":" + (data.empty() ? std::string("null") : data) + "}";
}

std::string MessagingApi::Gzip(const std::string& plain) { return gzip::Gzip(plain).value_or(std::string()); }

void MessagingApi::Script(const std::string& path, EnvelopeAnswer answer) {
  // The counter is shared so that copies of the handler count down together, and atomic because
  // requests may overlap.
  auto resets_left = std::make_shared<std::atomic<int>>(answer.resets_before_answer);
  listener_->routes().Handle("POST", path, [answer = std::move(answer), resets_left](const NodeRequest&) {
    NodeResponse r;
    // fetch_sub returns the value before the subtraction: with 2 resets the first two requests see
    // 2 and 1 and are reset, and the third sees 0 and is answered.
    if (resets_left->fetch_sub(1) > 0) {
      r.reset = true;
      return r;
    }
    std::string body = answer.raw_body ? *answer.raw_body
                                       : Envelope(answer.errCode, answer.errMsg, answer.errDlt, answer.data);
    r = EnvelopeResponse(answer.status, std::move(body));
    r.delay = answer.delay;
    // `gzip` really compresses the body and takes precedence. `encoding` only sets the header and
    // leaves the body alone, so an answer can name an encoding its body does not have.
    if (answer.gzip) {
      r.body = Gzip(r.body);
      r.headers.emplace_back("Content-Encoding", "gzip");
    } else if (answer.encoding) {
      r.headers.emplace_back("Content-Encoding", *answer.encoding);
    }
    return r;
  });
}

void MessagingApi::ScriptError(const std::string& path, int64_t code, std::string msg, std::string dlt) {
  EnvelopeAnswer a;
  a.errCode = code;
  a.errMsg = std::move(msg);
  a.errDlt = std::move(dlt);
  Script(path, std::move(a));
}

void MessagingApi::ScriptPaged(const std::string& path, std::string list_key, std::vector<nlohmann::json> items) {
  listener_->routes().Handle("POST", path, [key = std::move(list_key), items = std::move(items)](const NodeRequest& req) {
    auto [number, show] = PageOf(req.body);
    // At least one item per page, so a request without pagination gets the first item.
    if (show < 1) show = 1;
    nlohmann::json page = nlohmann::json::array();
    // Pages count from 1, and lower numbers mean page 1. With 5 items and 2 per page, page 2
    // starts at index 2, page 3 holds only index 4, and page 4 is an empty list; `total` stays 5
    // throughout.
    int64_t from = (number < 1 ? 0 : number - 1) * show;
    for (int64_t i = from; i < from + show && i < static_cast<int64_t>(items.size()); ++i) page.push_back(items[i]);
    nlohmann::json data = {{key, page}, {"total", items.size()}};
    return EnvelopeResponse(200, Envelope(0, "", "", data.dump()));
  });
}

void MessagingApi::ScriptEndlessPages(const std::string& path, std::string list_key) {
  listener_->routes().Handle("POST", path, [key = std::move(list_key)](const NodeRequest& req) {
    auto [number, show] = PageOf(req.body);
    nlohmann::json page = nlohmann::json::array();
    for (int64_t i = 0; i < show; ++i) page.push_back(nlohmann::json::object());
    // The total is one more than the pages so far can hold, so a client that goes by it always
    // sees more to fetch: page 2 of 10 reports 21. Without pagination the list is empty and the
    // total 1.
    nlohmann::json data = {{key, page}, {"total", number * show + 1}};
    return EnvelopeResponse(200, Envelope(0, "", "", data.dump()));
  });
}

void MessagingApi::Remove(const std::string& path) { listener_->routes().Remove("POST", path); }

}  // namespace pc::devnode
