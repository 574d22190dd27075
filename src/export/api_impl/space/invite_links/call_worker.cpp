/*
 * Runs a call's work on a background task and turns its value, its error or a thrown exception
 * into one answer to the host callback.
 */
#include "export/api_impl/space/invite_links/call_worker.h"

#include <exception>

#include "export/api_impl/core/guard/call_space.h"
#include "export/api_model/deal_rlt_callback.h"

namespace pc::api_impl::invite_links {
namespace {

CallAnswer runCaught(const std::function<CallAnswer()>& work) {
  try {
    return work();
  } catch (const std::exception& e) {
    return std::unexpected(errs::New(e.what()));
  } catch (...) {
    return std::unexpected(errs::New("call failed"));
  }
}

}  // namespace

void goAnswer(std::string tId, api_intf::RltCallbackPtr cb, std::function<CallAnswer()> work) {
  // The callback, id and work are moved into the task, so they stay valid after the caller
  // returns.
  guard::goWithBoundSpace([tId = std::move(tId), cb = std::move(cb), work = std::move(work)] {
    const CallAnswer answer = runCaught(work);
    // Returning here keeps the success answer below from following an error.
    if (!answer) return api_model::DealRltCallback(tId, cb, answer.error());
    api_model::DealRltCallback(tId, cb, *answer, nullptr);
  });
}

}  // namespace pc::api_impl::invite_links
