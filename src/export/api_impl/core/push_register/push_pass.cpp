/*
 * Decides which nodes need this device's push registration and sends it. Sign-ins, sign-outs and
 * new identifiers go through a debounce timer, while the background trigger starts a pass
 * directly. A pass loads the identifier, groups the signed-in accounts by node and handles the
 * nodes one after another, comparing each with its record of the last success. One shared state
 * holds the timer, the lock that admits a single pass and the exit flag.
 */
#include "export/api_impl/core/push_register/push_pass.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>

#include <nlohmann/json.hpp>

#include "compat/session/logined_list.h"
#include "export/api_impl/core/guard/inst_ctx.h"
#include "export/api_impl/core/manager/core_manager.h"
#include "export/api_impl/core/platform_host/instance_host.h"
#include "export/api_impl/core/platform_session/platform_session.h"
#include "export/api_impl/core/push_register/module_log.h"
#include "export/api_impl/core/push_register/push_channel.h"
#include "export/api_impl/core/startup/neighbours.h"
#include "pkg/executor/executor.h"
#include "pkg/timer/clock.h"
#include "tools/text/text.h"
#include "vylog/biz/biz.h"

namespace pc::api_impl::push_register {
namespace {

constexpr auto kDebounce = std::chrono::seconds(5);
constexpr int64_t kRegistrationFreshMs = int64_t{7} * 24 * 60 * 60 * 1000;
constexpr std::string_view kPushOperationId = "pushRegister";

// timerMu guards only the timer pointer. inFlight is held for a whole pass, network waits
// included, so the two must stay separate or scheduling would block behind a request.
struct PushState {
  std::mutex timerMu;
  std::shared_ptr<timer::Timer> timer;
  std::timed_mutex inFlight;  // tried by passes; waited for only at process exit
  std::atomic<bool> exiting{false};
};

PushState& State() {
  static auto* s = new PushState();  // reached from timer and executor tasks during process exit
  return *s;
}

// The Go form of a list of texts, as the log lines have always shown it: "[a b]".
std::string ListText(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += " ";
    out += items[i];
  }
  return out + "]";
}

int64_t WallNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             timer::DefaultClock()->WallNow().time_since_epoch())
      .count();
}

// Every exit before the record is cleared leaves the old record as it was, so a missing core or
// token costs nothing but this attempt.
void registerNode(std::string_view reason, const std::string& nodeId, const std::vector<std::string>& accounts,
                  const std::string& regId, const std::string& channel) {
  const auto rec = loadPushRegisterSuccForNode(nodeId);
  const auto [need, why] = needPushDeviceRegister(regId, accounts, rec, channel, WallNowMs());
  biz::ProcessInfo("", kModule,
                   "pushRegister try reason=%s nodeId=%s need=%v why=%s regIdLen=%d accountCount=%d accounts=%v "
                   "hasSucc=%v",
                   reason, nodeId, need, why, regId.size(), accounts.size(), ListText(accounts), rec.has_value());
  if (!need) return;

  const core::CorePtr core = pickCoreForPushNode(nodeId, accounts);
  if (!core) {
    biz::ProcessWarn("", kModule, "pushRegister skip noLiveCore reason=%s nodeId=%s accountCount=%d", reason, nodeId,
                     accounts.size());
    return;
  }
  const auto host = core_platform_host::hostOf(core->Inst());
  // Only tests that a token exists; doPlatformAuthWithRefresh reads it afresh for each send. The
  // routing account is used for the log lines.
  const std::string token = platform_session::liveAccessToken(host.get());
  const std::string tokenAccount = platform_session::RoutingAccountId(host.get());
  if (token.empty()) {
    biz::ProcessWarn("", kModule, "pushRegister abort noAccessToken reason=%s nodeId=%s", reason, nodeId);
    return;
  }

  // Cleared first: a request that fails half-way must not leave the old record looking current.
  clearPushRegisterSuccForNode(nodeId, "beforeHTTP:" + std::string(reason));
  biz::ProcessInfo("", kModule, "pushRegister POST begin reason=%s nodeId=%s tokenAccount=%s channel=%s accountCount=%d",
                   reason, nodeId, tokenAccount, channel, accounts.size());
  // One request covers all the node's accounts, although it is sent with the token of a single
  // one.
  const nlohmann::json body{{"regId", regId}, {"channel", channel}, {"accounts", accounts}};
  auto sent = platform_session::doPlatformAuthWithRefresh(guard::instCtx(core->Inst().get(), kPushOperationId),
                                                          host.get(), kPushOperationId, "POST", kDeviceRegisterPath,
                                                          body);
  // There is no retry here. With the record cleared, the next pass finds none and sends again.
  if (!sent) {
    biz::ProcessWarn("", kModule, "pushRegister POST failed reason=%s nodeId=%s tokenAccount=%s err=%v", reason, nodeId,
                     tokenAccount, sent.error());
    return;
  }
  // The node has accepted the registration, but without a saved record the next pass repeats it.
  if (auto err = savePushRegisterSuccForNode(nodeId, regId, accounts)) {
    biz::ProcessWarn("", kModule, "pushRegister save succ failed reason=%s nodeId=%s err=%v", reason, nodeId, err);
    return;
  }
  biz::ProcessInfo("", kModule, "pushRegister POST ok reason=%s nodeId=%s tokenAccount=%s accountCount=%d", reason,
                   nodeId, tokenAccount, accounts.size());
}

}  // namespace

void stopPushRegisterAtExit() {
  auto& s = State();
  // Set before timerMu is taken: a concurrent schedule either sees the flag or has already stored
  // its timer, which is then stopped below.
  s.exiting = true;
  {
    std::lock_guard lock(s.timerMu);
    if (s.timer) s.timer->Stop();
  }
  // The lock is taken only to wait for a running pass and is released at once. After 3 s the exit
  // goes on regardless.
  if (s.inFlight.try_lock_for(std::chrono::seconds(3))) s.inFlight.unlock();
}

// The first matching rule gives the reason. Conditions that make sending pointless come first,
// then differences from the record, and its age last.
std::pair<bool, std::string> needPushDeviceRegister(std::string_view regId, const std::vector<std::string>& accounts,
                                                     const std::optional<PushRegisterSucc>& rec,
                                                     std::string_view channel, int64_t nowMs) {
  if (text::IsBlank(regId)) return {false, "noRegId"};
  if (accounts.empty()) return {false, "noAccounts"};
  if (!isMobilePushChannel(channel)) return {false, "channelNotMobile"};
  if (!rec) return {true, "noSucc"};
  if (rec->regId != regId) return {true, "regIdMismatch"};
  // Sorts a copy because the comparison depends on order: a recorded [b, a] must equal the current
  // [a, b].
  auto registered = rec->accounts;
  std::sort(registered.begin(), registered.end());
  if (registered != accounts) return {true, "accountsMismatch"};
  // The limit is inclusive: a record 604,800,000 ms old still matches, one millisecond more is
  // expired. A time of 0 or less also counts as expired.
  if (rec->regTsAt > 0 && nowMs - rec->regTsAt <= kRegistrationFreshMs) return {false, "matched"};
  return {true, "expired"};
}

std::map<std::string, std::vector<std::string>> collectPushLoginAccountsByNode() {
  std::map<std::string, std::vector<std::string>> out;
  auto list = session::LoadLoginedList();
  if (!list) return out;
  // The set drops duplicates and sorts, as needPushDeviceRegister requires. Entries n1/b, " n1 "/a
  // and n1/b become n1: [a, b]. A node without a usable account gets no key.
  std::map<std::string, std::set<std::string>> byNode;
  for (const auto& entry : *list) {
    const std::string node = text::Trimmed(entry.NodeId);
    const std::string account = text::Trimmed(entry.AccountId);
    if (node.empty() || account.empty() || !entry.HasAccessToken()) continue;
    byNode[node].insert(account);
  }
  for (auto& [node, accounts] : byNode) out[node].assign(accounts.begin(), accounts.end());
  return out;
}

core::CorePtr pickCoreForPushNode(std::string_view nodeId, const std::vector<std::string>& accounts) {
  if (text::IsBlank(nodeId) || accounts.empty()) return nullptr;
  const std::string node = text::Trimmed(nodeId);
  if (auto active = core_manager::GetActiveCore(); active && active->Inst() && active->Inst()->selectNodeId() == node) {
    // Being on the node is not enough: the active core's account must be in the list, which holds
    // only accounts with an access token.
    const std::string routing = platform_session::RoutingAccountId(core_platform_host::hostOf(active->Inst()).get());
    if (std::find(accounts.begin(), accounts.end(), routing) != accounts.end()) return active;
  }
  for (const auto& account : accounts) {
    if (auto c = core_manager::safeFindCoreBySlot(node, account); c && c->Inst()) return c;
  }
  return nullptr;
}

void tryPushDeviceRegister(std::string_view reason) {
  if (State().exiting) return;
  // A pass that finds the lock taken is dropped, not queued.
  std::unique_lock inFlight(State().inFlight, std::try_to_lock);
  if (!inFlight.owns_lock()) {
    biz::ProcessInfo("", kModule, "pushRegister skip inFlight reason=%s", reason);
    return;
  }
  // Identifier and accounts are read once, under the lock, so changes during the pass are left to
  // a later one.
  const std::string regId = loadPushRegisterID();
  const auto nodes = collectPushLoginAccountsByNode();
  if (regId.empty()) {
    biz::ProcessInfo("", kModule, "pushRegister try reason=%s need=false why=noRegId nodeCount=%d", reason,
                     nodes.size());
    return;
  }
  if (nodes.empty()) {
    biz::ProcessInfo("", kModule, "pushRegister try reason=%s need=false why=noAccounts regIdLen=%d", reason,
                     regId.size());
    return;
  }
  const std::string channel = pushChannelFromSnapshot();
  for (const auto& [nodeId, accounts] : nodes) {
    // Checked between nodes, so that at exit a running pass ends after its current node.
    if (State().exiting) return;
    registerNode(reason, nodeId, accounts, regId, channel);
  }
}

// Calls at 0 s and 3 s lead to one pass at 8 s, carrying the later reason.
void schedulePushDeviceRegister(std::string_view reason) {
  auto& s = State();
  std::lock_guard lock(s.timerMu);
  if (s.exiting) return;
  biz::ProcessInfo("", kModule, "pushRegister schedule reason=%s delay=%s", reason, std::string("5s"));
  if (s.timer) s.timer->Stop();
  // The timer task only hands the pass over: a pass waits on the network.
  s.timer = timer::DefaultClock()->AfterFunc(kDebounce, [why = "timer:" + std::string(reason)] {
    // The exit may have begun after this timer fired, when stopping it no longer helps. The
    // captured reason is an owned string because the view passed in may be gone by now.
    if (State().exiting) return;
    if (auto err = executor::Go([why] { tryPushDeviceRegister(why); })) {
      biz::ProcessWarn("", kModule, "pushRegister pass not started reason=%s err=%v", why, err);
    }
  });
}

void onPushLoginOrLogoutAccountsChanged(const std::string& nodeId, const std::string& reason) {
  // Clearing comes first so that the pass finds no record and registers again, even if the
  // accounts end up the same within 7 days.
  clearPushRegisterSuccForNode(nodeId, reason);
  schedulePushDeviceRegister(reason);
}

void syncPushRegisterOnBackground(std::string_view tId) {
  biz::ProcessInfo(tId, kModule, "pushRegister background trigger");
  // Skips the 5 s delay and leaves a pending timer running; its pass finds a matching record if
  // this one succeeded and nothing has changed.
  startup::neighbours::goTask("pushRegisterBackground", [] { tryPushDeviceRegister("background"); });
}

}  // namespace pc::api_impl::push_register
