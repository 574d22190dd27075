/*
 * Reads and updates the translation settings inside the local row's "ext_prop" text. Both
 * directions parse that text into an object with extPropOf and leave the meaning of its keys to
 * the functions of translate_ext. An update merges inside the store's mutate callback, so it
 * starts from the text the store hands over and not from an earlier read.
 */
#include "export/api_impl/conv/translate/translate_store.h"

#include <optional>

#include "export/api_impl/conv/translate/translate_ext.h"
#include "export/api_impl/core/runtime/engine_access.h"
#include "tools/text/text.h"
#include "vylog/vylog.h"
#include "tools/jsonx/tree_parse.h"

namespace pc::api_impl::conv_translate {
namespace {

// Returns a reference to the argument itself or to the static, so a caller's context must outlive
// the use of the result.
const ccontext::ContextPtr& contextOrBackground(const ccontext::ContextPtr& ctx) {
  // Never destroyed: engine threads read settings while the process exits.
  static const auto* background = new ccontext::ContextPtr(ccontext::Context::Background());
  return ctx ? ctx : *background;
}

// Yields an object in every case, so callers can search or merge without checking. On an update,
// stored text that is not an object is therefore replaced by the settings alone.
nlohmann::json extPropOf(std::string_view stored) {
  if (text::IsBlank(stored)) return nlohmann::json::object();
  auto obj = jsonx::ParseTree<nlohmann::json>(text::TrimSpace(stored));
  return obj.is_object() ? obj : nlohmann::json::object();
}

}  // namespace

nlohmann::json loadTranslateExtFromLocalConv(core::CoreInstance& inst, const ccontext::ContextPtr& ctx,
                                             int32_t convType, const std::string& convId) {
  const std::string id = text::Trimmed(convId);
  if (id.empty()) return nlohmann::json::object();
  auto db = engine_runtime::engineDB(inst);
  if (!db) return nlohmann::json::object();
  auto row = db->GetConversation(contextOrBackground(ctx).get(), id, convType);
  // A failed lookup reads as no settings, from which buildTranslateConfigFromExt gives the
  // defaults.
  if (!row) return nlohmann::json::object();
  return translateExtFromLocalConv(extPropOf(row->ExtProp));
}

void persistTranslateExtToLocalConv(core::CoreInstance& inst, const ccontext::ContextPtr& ctx, int32_t convType,
                                    const std::string& convId, const nlohmann::json& patch) {
  const std::string id = text::Trimmed(convId);
  // An empty patch would change nothing, so it returns before the database is opened.
  if (id.empty() || !patch.is_object() || patch.empty()) return;
  auto db = engine_runtime::engineDB(inst);
  if (!db) return;
  const auto& c = contextOrBackground(ctx);
  auto out = db->MutateConversationExtProp(c.get(), convType, id, [&](const std::string& stored) {
    nlohmann::json ext = extPropOf(stored);
    mergeTranslatePatchIntoExtProp(ext, patch);
    // The whole object is written back, which carries along keys that belong to other writers.
    // Invalid UTF-8 is replaced, so dump does not throw inside the callback.
    return std::optional<std::string>(ext.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  });
  // A missing row is no failure: the settings reach it with the next change after it exists.
  if (!out) vylog::Info(c.get(), "translate settings not written to the local conversation", {"convID", id, "err", errs::Text(out.error())});
}

}  // namespace pc::api_impl::conv_translate
