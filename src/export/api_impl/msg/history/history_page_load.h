// One page of a conversation's ordered history, from the local store or the server: the store
// answers when its page is complete; otherwise the server is asked once and the page is read again
// from the store, which now holds what was pulled. A page costs at most one server pull.
#pragma once

#include <expected>
#include <memory>
#include <string_view>

#include "export/api_impl/core/instance/core_instance.h"
#include "export/api_impl/msg/history/history_rules.h"
#include "internal/conversation_msg/conversation.h"
#include "pkg/ccontext/context.h"
#include "tools/errs/errs.h"

namespace pc::api_impl::msg_history {

using HistoryEngine = std::shared_ptr<conversation_msg::Conversation>;
using HistoryRequest = conversation_msg::GetAdvancedHistoryMessageListParams;
using PageResult = std::expected<HistoryPage, errs::Error>;

// `newer` false pages towards older messages. `tip` is the sequence the page must reach (the
// newest known one for a newer page and for the first older page; else 0). Without an engine the
// page is empty and not at its end. Store errors end the load; a failed pull falls back to the
// store. `known` is the conversation's watermark when the caller has just read it for this page;
// without it the load reads its own. `pulled` is set when the load asked the server.
PageResult loadOrderHistoryPage(core::CoreInstance& inst, const ccontext::ContextPtr& ctx, std::string_view tId,
                                const HistoryEngine& engine, bool forceLocal, bool forceRemote, bool newer,
                                int64_t tip, const HistoryRequest& req,
                                const conversation_msg::historyWatermark* known = nullptr, bool* pulled = nullptr);

// One pull beyond the request's start sequence, stored by the engine; the local page instead when
// there is no positive start, the pull fails (logged) or brings nothing.
PageResult loadRemoteHistory(core::CoreInstance& inst, const ccontext::ContextPtr& ctx, std::string_view tId,
                             const HistoryEngine& engine, const HistoryRequest& req, bool newer);

}  // namespace pc::api_impl::msg_history
