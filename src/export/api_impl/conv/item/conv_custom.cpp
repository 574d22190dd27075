/*
 * Turns a custom message element into the host's form and derives its one-line preview. Data that
 * decodes as an envelope is split into its parts; other data is passed on whole, with the
 * element's description as summary.
 */
#include "export/api_impl/conv/item/conv_custom.h"

#include <nlohmann/json.hpp>

#include "tools/jsonx/jsonx.h"
#include "tools/text/text.h"
#include "tools/jsonx/tree_parse.h"

namespace pc::api_impl::conv_item {
namespace {

// All members are optional, so any object may decode; whether it counts as an envelope is decided
// by the values found.
struct CustomEnvelope {
  std::string customId;
  std::string summary;
  jsonx::Raw customData;
  PC_JSONX_FIELDS(CustomEnvelope, PC_JX(customId, jsonx::kOpt), PC_JX(summary, jsonx::kOpt),
                  PC_JX(customData, jsonx::kOpt))
};

bool readsAsObject(std::string_view data) { return !data.empty() && data.front() == '{'; }

}  // namespace

std::optional<vymodel::CustomElem> parseOmbrixCustomElem(const sdk_struct::CustomElem* elem) {
  if (!elem) return std::nullopt;
  vymodel::CustomElem out;
  out.summary = text::Trimmed(elem->Description);
  const std::string data = text::Trimmed(elem->Data);
  if (data.empty()) return out;
  CustomEnvelope env;
  const bool decoded = readsAsObject(data) && !jsonx::Read(data, env);
  const std::string envSummary = text::Trimmed(env.summary);
  const std::string_view customData = text::TrimSpace(env.customData.text);
  // One filled member is enough. An object such as {"a": 1} fills none and goes to the host whole
  // as custom data.
  if (decoded && (!env.customId.empty() || !customData.empty() || !envSummary.empty())) {
    out.customId = text::Trimmed(env.customId);
    if (!envSummary.empty()) out.summary = envSummary;
    if (!customData.empty() && customData != "null") out.customData = env.customData;
    return out;
  }
  // Data that is no JSON value reaches the host as a JSON string rather than as null.
  const bool isJson = !jsonx::ParseTree<nlohmann::json>(data).is_discarded();
  // Plain text hello becomes "hello" with its quotes. The replace handler matters because dump
  // would otherwise throw on invalid UTF-8.
  out.customData.text = isJson ? data : nlohmann::json(data).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return out;
}

std::string customMsgPreviewText(const sdk_struct::CustomElem* elem) {
  const auto custom = parseOmbrixCustomElem(elem);
  return vymodel::ResolveCustomSummary(custom ? &*custom : nullptr);
}

}  // namespace pc::api_impl::conv_item
