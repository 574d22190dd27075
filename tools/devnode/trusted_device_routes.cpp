/*
 * Answers the device list, long-term device and kick routes through one handler. Each request is
 * logged, then checked for expiry, then answered according to its path. The canned data, the
 * one-shot expiry flag and the log share mu_. A kick only checks its argument: it leaves the
 * device list alone, so a test that wants the device gone sets a new list.
 */
#include "tools/devnode/trusted_device_routes.h"

namespace pc::devnode {
namespace {

NodeResponse TrustedDeviceEnvelope(const nlohmann::json& envelope) {
  NodeResponse r = NodeResponse::Json(200, envelope.dump());
  r.headers.emplace_back("nodeVer", kAuthNodeVer);
  return r;
}

}  // namespace

TrustedDeviceRoutes::TrustedDeviceRoutes(RouteTable& routes, PlatformAuthRoutes& auth) : auth_(auth) {
  for (const char* path : {kTrustedDevicesRoutePath, kLongTermDeviceRoutePath, kTrustedDeviceKickRoutePath}) {
    routes.Handle("POST", path, [this, p = std::string(path)](const NodeRequest& r) { return Handle(p, r); });
  }
}

void TrustedDeviceRoutes::SetDevicesData(nlohmann::json data) {
  std::lock_guard lk(mu_);
  devices_data_ = std::move(data);
}

void TrustedDeviceRoutes::SetLongTermData(nlohmann::json data) {
  std::lock_guard lk(mu_);
  long_term_data_ = std::move(data);
}

void TrustedDeviceRoutes::ExpireNext() {
  std::lock_guard lk(mu_);
  expire_next_ = true;
}

std::vector<NodeRequest> TrustedDeviceRoutes::Requests(const std::string& path) const {
  std::lock_guard lk(mu_);
  std::vector<NodeRequest> out;
  for (const auto& [p, r] : requests_) {
    if (p == path) out.push_back(r);
  }
  return out;
}

NodeResponse TrustedDeviceRoutes::Handle(const std::string& path, const NodeRequest& req) {
  const bool tokenOk = auth_.HoldsCurrentToken(req);
  std::lock_guard lk(mu_);
  // Logged before the expiry check, so a request answered 1501 is still returned by Requests.
  requests_.emplace_back(path, req);
  const bool expired = expire_next_ || !tokenOk;
  // Cleared by whichever request comes next on these routes, even one whose own token was already
  // stale.
  expire_next_ = false;
  if (expired) return TrustedDeviceEnvelope({{"code", 1501}, {"strCode", "TOKEN_EXPIRED"}, {"message", "token expired"}});
  nlohmann::json envelope{{"code", 0}};
  if (path == kTrustedDevicesRoutePath) {
    if (!devices_data_.is_null()) envelope["data"] = devices_data_;
  } else if (path == kLongTermDeviceRoutePath) {
    // Unlike the list above, a null set here is sent as "data": null and not left out.
    envelope["data"] = long_term_data_;
  } else {
    const auto body = nlohmann::json::parse(req.body, nullptr, false);
    // A body that is not an object takes end(), so the test below stops there and never
    // dereferences the iterator. A missing, non-string or empty deviceId is refused the same way.
    auto id = body.is_object() ? body.find("deviceId") : body.end();
    if (id == body.end() || !id->is_string() || id->get_ref<const std::string&>().empty()) {
      return TrustedDeviceEnvelope({{"code", 10001}, {"strCode", "ARGS"}, {"message", "deviceId required"}});
    }
    envelope["data"] = nlohmann::json::object();
  }
  return TrustedDeviceEnvelope(envelope);
}

}  // namespace pc::devnode
