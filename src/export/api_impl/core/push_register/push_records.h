// What push registration keeps in the shared store (no scope): the device's registration
// identifier, and per node the last successful registration.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/errs/errs.h"
#include "tools/jsonx/jsonx.h"

namespace pc::api_impl::push_register {

inline constexpr std::string_view kPushRegisterIdKey = "push_register_id";
// The record of the time before records were kept per node; only ever deleted.
inline constexpr std::string_view kLegacySuccKey = "push_register_succ";

struct PushRegisterSucc {
  std::string regId;
  std::vector<std::string> accounts;
  int64_t regTsAt = 0;  // Unix milliseconds of the successful request
  PC_JSONX_FIELDS(PushRegisterSucc, PC_JX(regId), PC_JX(accounts), PC_JX(regTsAt))
};

// "push_register_succ_" + the trimmed node id.
std::string pushRegisterSuccKey(std::string_view nodeId);

// A blank id is ignored; the trimmed id is stored and only its length is logged.
errs::Error storePushRegisterID(std::string_view regId);
// "" when none is stored or it cannot be read.
std::string loadPushRegisterID();

// None for a blank node, a missing or unreadable record, or one with a blank regId.
std::optional<PushRegisterSucc> loadPushRegisterSuccForNode(std::string_view nodeId);
// Stamps the record with the clock's wall time; a blank node saves nothing.
errs::Error savePushRegisterSuccForNode(std::string_view nodeId, std::string_view regId,
                                        const std::vector<std::string>& accounts);
// Deletes the node's record (and the legacy one); failures are logged.
void clearPushRegisterSuccForNode(std::string_view nodeId, std::string_view reason);

}  // namespace pc::api_impl::push_register
