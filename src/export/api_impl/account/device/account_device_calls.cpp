// The account, device and friend calls that each forward one request or answer from local state: the
// device list with online states, the current device, the sign-in screens' password check and
// account recovery, the friend application reply and remark update, the user-action record and the
// fixed network quality.
#include <functional>
#include <utility>

#include <nlohmann/json.hpp>

#include "compat/errcode/errcode.h"
#include "export/api_impl/account/device/device_entries.h"
#include "export/api_impl/account/device/install.h"
#include "export/api_impl/core/instance/core.h"
#include "export/api_impl/core/instance/host_device_calls.h"
#include "export/api_impl/core/platform_host/instance_host.h"
#include "export/api_impl/core/guard/call_space.h"
#include "export/api_impl/core/guard/guards.h"
#include "export/api_impl/core/guard/inst_ctx.h"
#include "export/api_impl/core/params/params.h"
#include "export/api_impl/core/platform_session/friend_group_posts.h"
#include "export/api_impl/core/platform_session/platform_session.h"
#include "export/api_impl/core/session_persist/action_record.h"
#include "export/api_model/deal_rlt_callback.h"
#include "pkg/executor/executor.h"
#include "tools/text/text.h"
#include "tools/jsonx/tree_parse.h"

namespace pc::api_impl::account_device {
namespace {

constexpr std::string_view kTrustedDevicesPath = "/platform/node/account/trusted_devices";
constexpr std::string_view kPwdRightPath = "/platform/node/auth/account/pwdRight";
constexpr std::string_view kRecoveryPath = "/platform/node/account/recovery";
// The two friend paths go out through postPlatformFriend, and only after goFriendCall has entered
// the space the params name. The password and recovery paths above go through
// postPlatformPublicFrom instead and need no sign-in.
constexpr std::string_view kApplyReplyPath = "/platform/space/friend/applyReply";
constexpr std::string_view kProfileUpdatePath = "/platform/space/friend/profileUpdate";
constexpr std::string_view kOk = R"({"ok":true})";
// Returned to the host as it stands, with nothing measured, so it has to stay valid JSON text.
constexpr std::string_view kNetQuality = R"({"oldLevel":2,"newLevel":2,"score":5})";

struct PwdRightParam {
  std::string password;
  bool pwdEncrypt = false;
  PC_JSONX_FIELDS(PwdRightParam, PC_JX(password), PC_JX(pwdEncrypt))
};
struct RecoveryParam {
  std::string sessionId;
  PC_JSONX_FIELDS(RecoveryParam, PC_JX(sessionId))
};
// The request does not carry this nodeId: FrdReplyMsgForApply takes the node from the session
// host's selection. The same goes for RemarkParam below.
struct ApplyReplyParam {
  std::string nodeId;
  std::string applyId;
  std::string content;
  int32_t applyType = 0;
  PC_JSONX_FIELDS(ApplyReplyParam, PC_JX(nodeId), PC_JX(applyId), PC_JX(content), PC_JX(applyType))
};
struct RemarkParam {
  std::string nodeId;
  std::string accountId;
  // Kept as raw text so that FrdUpdateExtendRemark can tell a blank value, sent as null, from one
  // that does not parse, refused as bad arguments.
  jsonx::Raw calcRemarkExtendVO;
  PC_JSONX_FIELDS(RemarkParam, PC_JX(nodeId), PC_JX(accountId), PC_JX(calcRemarkExtendVO))
};

using Work = std::function<void(const core::CoreInstancePtr& inst)>;

// `work` on a task of its own once the guard passed; the host waits for exactly one answer, so a
// task that cannot start or throws is answered as an error.
void goDeviceCall(std::string_view name, const core::CoreInstancePtr& inst, const std::string& tId,
                  const api_intf::RltCallbackPtr& cb, Work work) {
  // Everything is captured by value because the call returns to the host before the task runs. The
  // name is copied into a string since a view could outlive the text it points to.
  auto task = [inst, name = std::string(name), tId, cb, work = std::move(work)] {
    try {
      // The work has to give the answer itself, once on each path, and as its last step: an
      // exception thrown after it had answered would send the host a second answer from the
      // handler below.
      work(inst);
    } catch (const std::exception& e) {
      // The message names the call, so an exception saying "bad value" inside AccountRecovery
      // reaches the host as "AccountRecovery failed: bad value".
      api_model::DealRltCallback(tId, cb, errs::WithStack(errs::New(name + " failed: " + e.what())));
    }
  };
  if (auto err = executor::Go(std::move(task))) api_model::DealRltCallback(tId, cb, err);
}

// An empty result means the host has already been given the parameter error under the call's name,
// so the caller must return without answering again.
template <class P>
std::optional<P> decodeOrAnswer(std::string_view name, const std::string& params, const std::string& tId,
                                const api_intf::RltCallbackPtr& cb) {
  auto p = export_api_impl_params::parseJSONParam<P>(params);
  if (p) return std::move(*p);
  api_model::DealRltCallback(tId, cb, export_api_impl_params::ParamFailure(name, p.error()));
  return std::nullopt;
}

// The answer's data object, or {} when it is empty or not an object.
std::string objectOrEmpty(std::string_view data) {
  // The text is parsed and written out again rather than passed through, so the host gets compact
  // JSON whatever the platform's spacing: { "a" : 1 } comes out as {"a":1}, while [1] or null
  // comes out as {}.
  const auto decoded = jsonx::ParseTree<nlohmann::json>(data);
  return decoded.is_object() ? decoded.dump() : std::string("{}");
}

// A missing instance counts as signed out. GetCurrentDeviceOnlineInfo relies on that test, as it
// passes its instance on unchecked.
bool engineSignedIn(const core::CoreInstancePtr& inst, const std::string& tId) {
  return inst && inst->getOmbrixLoginStatus(tId) == engine::LoginStatus::Logged;
}

// Never fails: whatever goes wrong on the way, the host still sees the device it runs on.
nlohmann::ordered_json deviceOnlineList(const core::CoreInstancePtr& inst, const std::string& tId) {
  // One snapshot serves both the fallback entry and the currentDeviceId sent to the platform, so
  // both describe the same device even if the configuration changes during the request.
  const auto device = platform_session::currentDeviceSnapshot();
  const auto onlyCurrent = [&](bool online) {
    return nlohmann::ordered_json::array({currentDeviceEntry(device, online)});
  };
  // Without an instance there is no engine to ask for a login status and no session to send with,
  // so the device is shown offline.
  if (!inst) return onlyCurrent(false);
  // Read before the request, so each fallback below reports the engine's state as it was when the
  // call began.
  const bool online = engineSignedIn(inst, tId);
  auto host = core_platform_host::hostOf(inst);
  // With no access token the authorized request is not tried at all; the list then comes from
  // local state alone, which can still say online because the engine's login is a separate matter
  // from the token.
  if (platform_session::currentAccessToken(host.get()).empty()) return onlyCurrent(online);
  auto data = platform_session::doPlatformAuthWithRefresh(guard::instCtx(inst.get(), tId), host.get(), tId, "POST",
                                                          kTrustedDevicesPath, nlohmann::json{{"currentDeviceId", device.machId}});
  if (!data) return onlyCurrent(online);
  auto entries = platformDeviceEntries(*data);
  // An answer that decodes but lists nothing, such as {"devices":[]}, also gives no entries, so
  // the host receives the current device instead of an empty array.
  return entries ? std::move(*entries) : onlyCurrent(online);
}

// The params are ignored. When the guard refuses, nothing more is answered here, since the guard
// was handed the callback; the other calls in this group follow the same pattern.
void GetDeviceOnlineList(core::Core& c, const std::string&, const std::string& tId, api_intf::RltCallbackPtr cb) {
  if (!guard::guardCallback(&c, "GetDeviceOnlineList", tId, cb)) return;
  goDeviceCall("GetDeviceOnlineList", c.Inst(), tId, cb, [tId, cb](const core::CoreInstancePtr& inst) {
    api_model::DealRltCallback(tId, cb, deviceOnlineList(inst, tId), nullptr);
  });
}

// Makes no platform request: the device comes from the configuration snapshot and its online flag
// from the engine's login status, both read on the worker when the task runs.
void GetCurrentDeviceOnlineInfo(core::Core& c, const std::string&, const std::string& tId, api_intf::RltCallbackPtr cb) {
  if (!guard::guardCallback(&c, "GetCurrentDeviceOnlineInfo", tId, cb)) return;
  goDeviceCall("GetCurrentDeviceOnlineInfo", c.Inst(), tId, cb, [tId, cb](const core::CoreInstancePtr& inst) {
    api_model::DealRltCallback(
        tId, cb, currentDeviceEntry(platform_session::currentDeviceSnapshot(), engineSignedIn(inst, tId)), nullptr);
  });
}

// Runs the synchronous disconnect on a worker, so the host's thread does not wait for it, and
// passes on whatever DisConnectSync returned as a successful answer.
void DisConnectAsync(core::Core& c, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb) {
  if (!guard::guardCallback(&c, "DisConnectAsync", tId, cb)) return;
  // The lock gives the task a share in the core, which keeps it alive until the disconnect has
  // finished. The instance alone would not do, because DisConnectSync is called on the core.
  core::CorePtr owned = c.weak_from_this().lock();
  // A core that no shared pointer owns is wrapped in a pointer that is not null but owns nothing.
  // Whoever made such a core must keep it alive until the task has ended.
  if (!owned) owned = core::CorePtr(core::CorePtr(), &c);
  goDeviceCall("DisConnectAsync", c.Inst(), tId, cb, [owned, params, tId, cb](const core::CoreInstancePtr&) {
    api_model::DealRltCallback(tId, cb, owned->DisConnectSync(params, tId), nullptr);
  });
}

// The sign-in screens' calls need only an instance: nobody is signed in yet.
template <class P>
void goPublicCall(core::Core& c, std::string_view name, const std::string& params, const std::string& tId,
                  const api_intf::RltCallbackPtr& cb,
                  std::function<void(const core::CoreInstancePtr&, const ccontext::ContextPtr&, const P&)> work) {
  if (!guard::guardCallbackInitOnly(&c, name, tId, cb)) return;
  goDeviceCall(name, c.Inst(), tId, cb,
               [name = std::string(name), params, tId, cb, work = std::move(work)](const core::CoreInstancePtr& inst) {
                 // Decoding happens on the worker, so a parameter error is also answered from
                 // there. The context is built and the work run only with decoded params.
                 auto p = decodeOrAnswer<P>(name, params, tId, cb);
                 if (!p) return;
                 work(inst, guard::instCtx(inst.get(), tId), *p);
               });
}

// Asks the platform about a password before sign-in. The password is sent without its surrounding
// blanks, so " ab " goes out as "ab", and pwdEncrypt is passed on as the host gave it.
void AccountGetAuthInfoByPassword(core::Core& c, const std::string& params, const std::string& tId,
                                  api_intf::RltCallbackPtr cb) {
  goPublicCall<PwdRightParam>(
      c, "AccountGetAuthInfoByPassword", params, tId, cb,
      [tId, cb](const core::CoreInstancePtr& inst, const ccontext::ContextPtr& ctx, const PwdRightParam& p) {
        auto host = core_platform_host::hostOf(inst);
        auto data = platform_session::postPlatformPublicFrom(
            ctx, host.get(), tId, kPwdRightPath,
            nlohmann::json{{"password", text::Trimmed(p.password)}, {"pwdEncrypt", p.pwdEncrypt}});
        if (!data) return api_model::DealRltCallback(tId, cb, data.error());
        // Data that is not an object becomes {}, so on success the host can read the answer as an
        // object without checking its type first.
        api_model::DealRltCallback(tId, cb, objectOrEmpty(*data), nullptr);
      });
}

// Only the outcome matters to the host here: the platform's data is dropped and a fixed ok is
// answered once the request has succeeded.
void AccountRecovery(core::Core& c, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb) {
  goPublicCall<RecoveryParam>(
      c, "AccountRecovery", params, tId, cb,
      [tId, cb](const core::CoreInstancePtr& inst, const ccontext::ContextPtr& ctx, const RecoveryParam& p) {
        auto host = core_platform_host::hostOf(inst);
        auto data = platform_session::postPlatformPublicFrom(ctx, host.get(), tId, kRecoveryPath,
                                                             nlohmann::json{{"sessionId", text::Trimmed(p.sessionId)}});
        if (!data) return api_model::DealRltCallback(tId, cb, data.error());
        api_model::DealRltCallback(tId, cb, std::string(kOk), nullptr);
      });
}

// A friend request in the call's space, which the params must name (else 50110), bound for the
// call's whole run.
template <class P>
void goFriendCall(core::Core& c, std::string_view name, const std::string& params, const std::string& tId,
                  const api_intf::RltCallbackPtr& cb,
                  std::function<platform_session::DataResult(const ccontext::ContextPtr&,
                                                             platform_session::PlatformSessionHost*, const P&)>
                      post,
                  std::function<std::string(const std::string& data)> answer) {
  // The friend calls differ only in two functions: post builds and sends the request from the
  // decoded params, and answer turns the platform's data into the host's text. The answer function
  // is not run when post gives an error, which goes to the host unchanged.
  if (!guard::guardCallback(&c, name, tId, cb)) return;
  goDeviceCall(name, c.Inst(), tId, cb,
               [name = std::string(name), params, tId, cb, post = std::move(post),
                answer = std::move(answer)](const core::CoreInstancePtr& inst) {
                 // Held in a local until the task ends, because letting it go earlier would end
                 // the space's binding before post has run. It is entered before decoding, so
                 // params that fail both checks are answered with the space error.
                 auto space = guard::enterRequiredCallSpace(params, tId, cb);
                 if (!space) return;
                 auto p = decodeOrAnswer<P>(name, params, tId, cb);
                 if (!p) return;
                 auto host = core_platform_host::hostOf(inst);
                 auto data = post(guard::instCtx(inst.get(), tId), host.get(), *p);
                 if (!data) return api_model::DealRltCallback(tId, cb, data.error());
                 api_model::DealRltCallback(tId, cb, answer(*data), nullptr);
               });
}

void FrdReplyMsgForApply(core::Core& c, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb) {
  goFriendCall<ApplyReplyParam>(
      c, "FrdReplyMsgForApply", params, tId, cb,
      [tId](const ccontext::ContextPtr& ctx, platform_session::PlatformSessionHost* host, const ApplyReplyParam& p) {
        // The host pointer arrives unchecked from goFriendCall, so it is tested before its
        // selected node is read. The content and applyType are forwarded as decoded, with no
        // trimming or range check here.
        return platform_session::postPlatformFriend(ctx, host, tId, kApplyReplyPath,
                                                    nlohmann::json{{"nodeId", host ? host->SelectNodeId() : ""},
                                                                   {"applyId", p.applyId},
                                                                   {"content", p.content},
                                                                   {"applyType", p.applyType}});
      },
      [](const std::string&) { return std::string(kOk); });
}

void FrdUpdateExtendRemark(core::Core& c, const std::string& params, const std::string& tId,
                           api_intf::RltCallbackPtr cb) {
  goFriendCall<RemarkParam>(
      c, "FrdUpdateExtendRemark", params, tId, cb,
      [tId](const ccontext::ContextPtr& ctx, platform_session::PlatformSessionHost* host,
            const RemarkParam& p) -> platform_session::DataResult {
        // Stays null when the host gives a blank remark, so the field is still present in the
        // request, as JSON null.
        nlohmann::json remark = nullptr;
        if (!text::IsBlank(p.calcRemarkExtendVO.text)) {
          // Parsed so that the remark is nested as a value and not as quoted text: the raw text
          // {"a":1} is sent as an object with the field a.
          remark = jsonx::ParseTree<nlohmann::json>(p.calcRemarkExtendVO.text);
          // Returning the error from here skips the request, and goFriendCall hands it to the host
          // like any failed post.
          if (remark.is_discarded()) return std::unexpected(errcode::NewArgs());
        }
        return platform_session::postPlatformFriend(
            ctx, host, tId, kProfileUpdatePath,
            nlohmann::json{{"nodeId", host ? host->SelectNodeId() : ""}, {"accountId", p.accountId},
                           {"calcRemarkExtendVO", std::move(remark)}});
      },
      &objectOrEmpty);
}

std::string GetNetQualityLevelSync(core::Core& c, const std::string&, const std::string& tId) {
  // A synchronous call has no callback, so the guard's refusal text is itself the return value.
  if (auto g = guard::guardSync(&c, tId); !g.ok) return g.text;
  return std::string(kNetQuality);
}

std::string RecordActionSync(core::Core& c, const std::string& params, const std::string& tId) {
  if (auto g = guard::guardSync(&c, tId); !g.ok) return g.text;
  auto host = core_platform_host::hostOfCore(&c);
  // The params are recorded as the host wrote them, without decoding. The ok below does not depend
  // on the append, which reports nothing back to this call.
  session_persist::appendActionRecord(host.get(), tId, params);
  return std::string(kOk);
}

}  // namespace

// The functions above have internal linkage, so this table is the only way the call interface
// reaches them. A new call needs its line here as well as its field in the table.
void InstallAccountDeviceCalls() {
  core::HostDeviceCalls calls;
  calls.GetDeviceOnlineList = &GetDeviceOnlineList;
  calls.GetCurrentDeviceOnlineInfo = &GetCurrentDeviceOnlineInfo;
  calls.DisConnectAsync = &DisConnectAsync;
  calls.AccountGetAuthInfoByPassword = &AccountGetAuthInfoByPassword;
  calls.AccountRecovery = &AccountRecovery;
  calls.FrdReplyMsgForApply = &FrdReplyMsgForApply;
  calls.FrdUpdateExtendRemark = &FrdUpdateExtendRemark;
  calls.GetNetQualityLevelSync = &GetNetQualityLevelSync;
  calls.RecordActionSync = &RecordActionSync;
  core::SetHostDeviceCalls(calls);
}

}  // namespace pc::api_impl::account_device
