// The thin process-wide layer in front of start-up, the life-cycle setter and the event recorders:
// one info record in the process log, then the work (none for the recorders).
#pragma once

#include <cstdint>
#include <string_view>

#include "export/api_impl/core/startup/app_cfg.h"
#include "tools/errs/errs.h"

namespace pc::api_static {

errs::Error InitAppCfg(const api_impl::startup::AppCfg& cfg, std::string_view tId);
errs::Error SetAppLifeCycleSync(int32_t lfc, std::string_view tId);
void RecordClickEvent(std::string_view eventKey, int64_t num, std::string_view ext, std::string_view tId);
void RecordEvent(std::string_view eventKey, std::string_view eventId, std::string_view num, std::string_view sum,
                 std::string_view dur, std::string_view ext, std::string_view tId);
void RecordExtEvent(std::string_view eventKey, std::string_view ext, std::string_view tId);

}  // namespace pc::api_static
