/*
 * Turns the JSON parameters of the log and event exports into typed records and passes the fields
 * on. The three event bodies share DecodeEvent: when decoding fails it writes the log record and
 * the body answers a fixed text, otherwise the fields go to the matching recorder and the answer
 * is empty. LogBody ignores decode errors and so has no failure answer.
 */
#include <string>

#include "export/api_impl/core/startup/app_log.h"
#include "export/api_static/own_exports.h"
#include "export/api_static/params.h"
#include "export/api_static/static_layer.h"
#include "export/pc_impl/call_log.h"
#include "vylog/printf.h"

namespace pc::api_static {
namespace {

// Answered as plain text, unlike the setters, which wrap the same words in a JSON envelope.
constexpr const char* kParameterError = "parameter error";

// True when the record was decoded. On false the failure is already logged with the sanitised
// parameters, so the caller has only its answer left to return.
template <class Record>
bool DecodeEvent(const char* exportName, const std::string& params, const std::string& operationId, Record& rec) {
  auto err = jsonx::Read(params, rec);
  if (!err) return true;
  // Appended rather than added: g++ 12 at -O2 reports a false -Warray-bounds on the sum.
  std::string format = exportName;
  // The export name becomes part of the format string, so it must not contain a percent sign.
  format += "参数错误:%v,error:%v";
  pc_impl::pcLogActiveE(operationId, vylog::Sprintf(format, pc_impl::sanitizeLogPayload(params), err));
  return false;
}

}  // namespace

std::string LogBody(const std::string& params, const std::string& operationId) {
  logParam p;
  (void)jsonx::Read(params, p);  // lenient: what did not decode stays empty
  // The parameters' own tId wins; the operation identifier stands in when it is empty or did not
  // decode.
  api_impl::startup::WriteAppLog(p.level, p.layer, p.tId.empty() ? operationId : p.tId, p.module, p.msg);
  return "";
}

std::string RecordClickEventBody(const std::string& params, const std::string& operationId) {
  recordClickEventParam p;
  if (!DecodeEvent("RecordClickEvent", params, operationId, p)) return kParameterError;
  RecordClickEvent(p.eventKey, p.num, p.ext, operationId);
  return "";
}

std::string RecordEventBody(const std::string& params, const std::string& operationId) {
  recordEventParam p;
  if (!DecodeEvent("RecordEvent", params, operationId, p)) return kParameterError;
  RecordEvent(p.eventKey, p.eventId, p.num, p.sum, p.dur, p.ext, operationId);
  return "";
}

std::string RecordExtEventBody(const std::string& params, const std::string& operationId) {
  recordExtEventParam p;
  if (!DecodeEvent("RecordExtEvent", params, operationId, p)) return kParameterError;
  RecordExtEvent(p.eventKey, p.ext, operationId);
  return "";
}

}  // namespace pc::api_static
