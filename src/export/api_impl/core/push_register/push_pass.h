// Registration of this device with each node's push service: one request per node that needs it,
// sent as one of the node's signed-in accounts, repeated only when the registration identifier or
// the node's accounts changed or the last one is older than 7 days. At most one pass runs at a
// time; passes run on the cached executor, never on the host's thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "export/api_impl/core/instance/core.h"
#include "export/api_impl/core/push_register/push_records.h"

namespace pc::api_impl::push_register {

inline constexpr std::string_view kDeviceRegisterPath = "/platform/node/push/deviceRegister";

// (needed, reason word): noRegId, noAccounts, channelNotMobile, noSucc, regIdMismatch,
// accountsMismatch, matched or expired. `accounts` sorted; `nowMs` the wall time.
std::pair<bool, std::string> needPushDeviceRegister(std::string_view regId, const std::vector<std::string>& accounts,
                                                     const std::optional<PushRegisterSucc>& rec,
                                                     std::string_view channel, int64_t nowMs);

// Node id → its signed-in accounts with a live access token, ascending; empty when the list
// cannot be read.
std::map<std::string, std::vector<std::string>> collectPushLoginAccountsByNode();

// The active core when it is on the node as one of the accounts, else the first account whose
// slot has a core with an instance; none otherwise.
core::CorePtr pickCoreForPushNode(std::string_view nodeId, const std::vector<std::string>& accounts);

// One pass over every node, in ascending order; dropped when another pass is running.
void tryPushDeviceRegister(std::string_view reason);

// A pass 5 s from now (on the default clock) with reason "timer:<reason>"; a later schedule
// within that time replaces it.
void schedulePushDeviceRegister(std::string_view reason);

// A sign-in ("loginSuccess") or sign-out ("logout") on the node: its record is cleared and a pass
// scheduled.
void onPushLoginOrLogoutAccountsChanged(const std::string& nodeId, const std::string& reason);

// At process exit no pass may start, and a running one ends (at most 3 s) before the stores it
// reads are torn down; a timer due while the process ends would otherwise run a pass on closed
// stores.
void stopPushRegisterAtExit();

// The application went to the background: a pass at once, on a task of its own.
void syncPushRegisterOnBackground(std::string_view tId);

}  // namespace pc::api_impl::push_register
