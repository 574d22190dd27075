// The four blacklist operations of the host: search and count a page, add and remove accounts.
// Type 1 is the signed-in account's own blacklist, type 2 a group's. Nothing is kept locally.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "compat/vymodel/group.h"
#include "export/api_impl/core/guard/task_call.h"
#include "export/api_impl/core/instance/core.h"
#include "export/api_intf/rlt_callback.h"
#include "pkg/ccontext/context.h"
#include "tools/errs/errs.h"

namespace pc::api_impl::blacklist {

// What one operation works with inside its worker.
using BlacklistScope = guard::TaskCallScope;

std::expected<vymodel::BlackListResult, errs::Error> searchBlackList(const BlacklistScope& s,
                                                                    vymodel::SearchBlackListParam p);
// A failure whose message holds "duplicate key" or "e11000" (any case) on adding to the account
// blacklist: the account is blacklisted already.
bool isUserBlackListDuplicateError(const errs::Error& err);
errs::Error addBlackListMember(const BlacklistScope& s, const vymodel::AddBlackMemberParam& p);
errs::Error removeBlackListMember(const BlacklistScope& s, const vymodel::RemoveBlackMemberParam& p);

// The host operations: guard, a worker with the params' space bound (required), the decoded
// params, one answer.
void SearchBlackList(core::Core& c, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb);
void GetBlackListMemberCount(core::Core& c, const std::string& params, const std::string& tId,
                             api_intf::RltCallbackPtr cb);
void AddBlackListMember(core::Core& c, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb);
void RemoveBlackListMember(core::Core& c, const std::string& params, const std::string& tId,
                           api_intf::RltCallbackPtr cb);

}  // namespace pc::api_impl::blacklist
