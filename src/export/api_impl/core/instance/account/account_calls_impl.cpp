// The account calls of the call interface and the account event road, installed at load.
#include <chrono>

#include <nlohmann/json.hpp>

#include "compat/errcode/errcode.h"
#include "export/api_impl/core/guard/call_space.h"
#include "export/api_impl/core/guard/guards.h"
#include "export/api_impl/core/guard/inst_ctx.h"
#include "export/api_impl/core/instance/account/account_calls_install.h"
#include "export/api_impl/core/instance/account/account_fetch.h"
#include "export/api_impl/core/instance/account/login_success_parse.h"
#include "export/api_impl/core/instance/account_calls.h"
#include "export/api_impl/core/instance/account_json.h"
#include "export/api_impl/core/instance/account_seams.h"
#include "export/api_impl/core/instance/core.h"
#include "export/api_impl/core/platform_host/instance_host.h"
#include "export/api_impl/core/platform_session/me_permissions.h"
#include "export/api_impl/core/platform_session/platform_session.h"
#include "export/api_impl/listener/host/event_queues.h"
#include "export/api_model/deal_rlt_callback.h"

namespace pc::api_impl::core {
namespace {

// Runs the fetch on the calling task and answers only when it is over. The steps depend on their
// order: the space is bound before instCtx reads it, and the record number is taken before the
// request goes out.
void fetchServerInfo(Core& core, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb) {
  if (!guard::guardCallback(&core, "AccountFetchServerInfo", tId, cb)) return;
  // The space is bound to this task only: the own-account route itself never carries one.
  auto space = guard::bindCallSpace(params);
  const CoreInstancePtr& inst = core.Inst();
  // The token only decides whether a fetch is worth starting; fetchAccountSelf leaves it unused.
  const std::string token = platform_session::liveAccessToken(core_platform_host::hostOf(inst).get());
  if (token.empty()) return api_model::DealRltCallback(tId, cb, errcode::New(errcode::kNotLoggedIn));
  // Records are ranked by when they started, not by when they finished. Taking the number after
  // the fetch would let a slow, older answer overwrite a newer one.
  const uint64_t seq = inst->beginAccountRecord();
  auto fetched = fetchAccountSelf(inst, guard::instCtx(inst.get(), tId), tId, token);
  if (!fetched) return api_model::DealRltCallback(tId, cb, fetched.error());
  applyFetchedAccount(inst, *fetched, seq);
  // The host gets what this fetch returned even when applyFetchedAccount dropped it in favour of a
  // later record.
  api_model::DealRltCallback(tId, cb, marshalAccountInfoJSON(fetched->cache.Info), nullptr);
}

// Answers from memory without a request: the cached account if it has an id, else a record made
// from the login user id, else a fixed error text.
std::string getInfoSync(Core& core, const std::string& /*params*/, const std::string& tId) {
  auto g = guard::guardSync(&core, tId);
  if (!g.ok) return g.text;
  const CoreInstancePtr& inst = core.Inst();
  if (auto cache = inst->getAccountCache(); cache && !cache->Info.accountId.empty()) {
    return marshalAccountInfoJSON(cache->Info);
  }
  // The id fills the first two fields, so the host has something to show before the first account
  // record arrives.
  if (std::string id = inst->loginUserID(); !id.empty()) return marshalAccountInfoJSON(AccountInfo{id, id, ""});
  return R"({"error":"account info not available"})";
}

// A given tId is kept as it is, untrimmed; only an empty one is replaced by "rid_" and the clock's
// nanoseconds.
std::string genRid(const std::string& tId) {
  if (!tId.empty()) return tId;
  return "rid_" + std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
}

// Reads the stored permissions of the current node and user and makes no request. A missing node
// or user, or a failed load, is answered as a success with hasCache false and an empty list, so
// the host sees no error for it.
void getLocalRolePermissions(Core& core, const std::string& /*params*/, const std::string& tIdIn,
                             api_intf::RltCallbackPtr cb) {
  const std::string tId = genRid(tIdIn);
  if (!guard::guardCallback(&core, "AccountGetLocalRolePermissions", tId, cb)) return;
  const CoreInstancePtr& inst = core.Inst();
  const std::string node = inst->selectNodeId();
  const std::string user = inst->loginUserID();
  bool hasCache = false;
  std::vector<std::string> codes;
  if (!node.empty() && !user.empty()) {
    auto diag = platform_session::loadLocalMePermissionsDiag(node, user);
    if (!diag.err) {
      // A stored but empty list gives hasCache true, which tells a user known to have no
      // permissions from one with nothing stored.
      hasCache = diag.found;
      codes = std::move(diag.permissions);
    }
  }
  // An ordered object writes the members in the order given here.
  nlohmann::ordered_json out{{"hasCache", hasCache}, {"rolePermissions", codes}};
  api_model::DealRltCallback(tId, cb, out, nullptr);
}

// Until the runtime's listener bridge carries it, the event goes onto the instance's own event
// queue, the road every instance event takes to the host.
void emitOnInstanceQueue(CoreInstance& inst, const std::string& event, const std::string& data) {
  // The queue needs shared ownership of the instance. One that is already being destroyed gives no
  // pointer, and its event is dropped, as is an event of another name.
  auto self = inst.weak_from_this().lock();
  if (!self || event != "OnAccountInfoChanged") return;
  // The text is captured by value because the listener may be called after this function has
  // returned.
  listener::emitListener(self, event, data, [data](const listener::ListenerPtr& l) {
    if (l) l->OnAccountInfoChanged(data, "");
  });
}

}  // namespace

void InstallAccountCalls() {
  // The entries are positional, and the first and third functions have the same signature, so
  // swapping them would still compile.
  SetAccountCalls({&fetchServerInfo, &getInfoSync, &getLocalRolePermissions});
  SetBridgeEmit(&emitOnInstanceQueue);
  // Made at load, in the language of the start, and the same value for the whole process.
  (void)encryptedRefreshSentinel();
}
}  // namespace pc::api_impl::core
