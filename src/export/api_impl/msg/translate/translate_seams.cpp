/*
 * Keeps one process-wide table of replaceable functions behind a mutex, and passes the space
 * language calls straight on to space_langs. Installing or editing changes the table under the
 * lock. A call through the table first copies it under the same lock and then runs the function
 * from the copy, so the function runs with the lock released.
 */
#include "export/api_impl/msg/translate/translate_seams.h"

#include <mutex>
#include <shared_mutex>

#include "export/api_impl/space/langs/space_langs.h"

namespace pc::api_impl::msg_translate {
namespace {

std::mutex& seamsMu() {
  static auto* mu = new std::mutex();
  return *mu;
}
// Never destroyed: translation tasks may still run while the process exits.
TranslateSeams& seamsState() {
  static auto* s = new TranslateSeams();
  return *s;
}
TranslateSeams installedSeams() {
  // Returns a copy, not a reference: a seam that installs seams itself would deadlock if it were
  // run under this non-recursive mutex.
  std::lock_guard lock(seamsMu());
  return seamsState();
}

}  // namespace

void installTranslateSeams(TranslateSeams seams) {
  std::lock_guard lock(seamsMu());
  seamsState() = std::move(seams);
}

void editTranslateSeams(const std::function<void(TranslateSeams&)>& edit) {
  std::lock_guard lock(seamsMu());
  // The edit runs with the mutex held, so it must not call installTranslateSeams or anything else
  // here that takes the lock.
  if (edit) edit(seamsState());
}

std::vector<TranslateLang> coreTranslateLangItems(const core::Core* c, const std::string& spaceId) {
  return space_langs::coreTranslateLangItems(core::InstOf(c), spaceId);
}

void clearSpaceTranslateLangs(core::CoreInstance& inst, const std::string& spaceId) {
  space_langs::clearSpaceTranslateLangs(inst, spaceId);
}

void patchJoinedSpaceMemberTranslateLangs(const std::string& nodeId, const std::string& accountId,
                                          const std::string& spaceId, const std::vector<TranslateLang>& langs) {
  space_langs::patchJoinedSpaceMemberTranslateLangs(nodeId, accountId, spaceId, langs);
}

nlohmann::json loadTranslateExtFromLocalConv(core::CoreInstance& inst, const ccontext::ContextPtr& ctx,
                                             int32_t convType, const std::string& convId) {
  if (auto fn = installedSeams().loadTranslateExtFromLocalConv) return fn(inst, ctx, convType, convId);
  return nlohmann::json::object();
}

}  // namespace pc::api_impl::msg_translate
