/*
 * Implements the setters and getters for life cycle, network status, language and system
 * notifications. Each setter decodes its parameters, calls the start-up code, logs the outcome and
 * answers: empty text for success, an envelope for a failure. Since those envelopes carry code 0,
 * the host must tell failure by the answer not being empty. The getters ignore their parameters
 * and answer with JSON text.
 */
#include <string>

#include <nlohmann/json.hpp>

#include "export/api_impl/core/startup/app_state.h"
#include "export/api_impl/core/startup/host_error_text.h"
#include "export/api_impl/core/startup/language_package.h"
#include "export/api_impl/core/startup/stored_switches.h"
#include "export/api_static/own_exports.h"
#include "export/api_static/params.h"
#include "export/api_static/setter_answers.h"
#include "export/api_static/static_layer.h"
#include "export/pc_impl/call_log.h"
#include "vylog/printf.h"
#include "tools/jsonx/tree_parse.h"

namespace pc::api_static {
namespace {

namespace startup = api_impl::startup;

// A bare integer, else the record's member; the record's failure when neither decodes.
template <class Record>
std::expected<int32_t, errs::Error> parseIntOrMember(std::string_view text, int32_t Record::*member) {
  // Tested first so that the error names the empty text instead of a JSON failure.
  if (text.empty()) return std::unexpected(errs::New("empty param"));
  int32_t bare = 0;
  // Read returns an error, so a false result means success. The text 5 is answered here as 5,
  // while {"lfc":5} fails this attempt and goes on to the record.
  if (!jsonx::Read(text, bare)) return bare;
  Record rec;
  // The failure of the integer attempt is dropped; the caller sees only why the text did not
  // decode as a record.
  if (auto err = jsonx::Read(text, rec)) return std::unexpected(err);
  // The member pointer selects the field, so one template serves both records. A field absent from
  // the object keeps its default 0, so {} counts as a valid 0.
  return rec.*member;
}

// Logs a decode failure under the export's name. The payload is sanitised first because it comes
// from the host and may hold secrets, and the name must hold no percent sign because it is part of
// the format.
void LogParamError(const char* exportName, const std::string& params, const std::string& operationId,
                   const errs::Error& err) {
  pc_impl::pcLogActiveE(operationId, vylog::Sprintf(std::string(exportName) + "参数错误:%v,error:%v",
                                                    pc_impl::sanitizeLogPayload(params), err));
}

}  // namespace

std::expected<int32_t, errs::Error> parseAppLifeCycleLfc(std::string_view text) {
  return parseIntOrMember(text, &setAppLifeCycleSyncParam::lfc);
}

std::expected<int32_t, errs::Error> parseAppNetStatus(std::string_view text) {
  return parseIntOrMember(text, &setAppNetStatusSyncParam::status);
}

// Takes a bare integer or an object with lfc. The call goes through the static layer, which writes
// its own info record before changing the state.
std::string SetAppLifeCycleSyncBody(const std::string& params, const std::string& operationId) {
  auto lfc = parseAppLifeCycleLfc(params);
  if (!lfc) {
    LogParamError("SetAppLifeCycleSync", params, operationId, lfc.error());
    return ParameterErrorEnvelope();
  }
  if (auto err = SetAppLifeCycleSync(*lfc, operationId)) {
    pc_impl::pcLogActiveE(operationId, vylog::Sprintf("app-status- SetAppLifeCycleSync failed lfc=%d err=%v", *lfc, err));
    // The log line above gets the full error; the host gets only the text that errorTextForHost
    // makes of it.
    return ErrorEnvelope(api_impl::startup::errorTextForHost(err));
  }
  pc_impl::pcLogActiveI(operationId, vylog::Sprintf("app-status- SetAppLifeCycleSync ok lfc=%d", *lfc));
  return "";
}

// Same path as SetAppLifeCycleSyncBody, except that it calls the start-up code directly, without
// the static layer's extra info record.
std::string SetAppNetStatusSyncBody(const std::string& params, const std::string& operationId) {
  auto status = parseAppNetStatus(params);
  if (!status) {
    LogParamError("SetAppNetStatusSync", params, operationId, status.error());
    return ParameterErrorEnvelope();
  }
  if (auto err = startup::SetAppNetStatusStatic(operationId, *status)) {
    pc_impl::pcLogActiveE(operationId,
                          vylog::Sprintf("app-status- SetAppNetStatusSync failed status=%d err=%v", *status, err));
    return ErrorEnvelope(api_impl::startup::errorTextForHost(err));
  }
  pc_impl::pcLogActiveI(operationId, vylog::Sprintf("app-status- SetAppNetStatusSync ok status=%d", *status));
  return "";
}

// Accepts only the record form; no bare value is tried as for the integer setters.
std::string SetLanguageTypeBody(const std::string& params, const std::string& operationId) {
  setLanguageTypeParam p;
  if (auto err = jsonx::Read(params, p)) {
    LogParamError("SetLanguageType", params, operationId, err);
    return ParameterErrorEnvelope();
  }
  // Catches both a missing language and an explicit empty one, since the field defaults to empty.
  // The stored language is then left alone.
  if (p.language.empty()) return LanguageEmptyEnvelope();
  if (auto err = startup::SetLanguageTypeStatic(p.language)) {
    pc_impl::pcLogActiveE(operationId,
                          vylog::Sprintf("lang-type- SetLanguageType failed lang=%q err=%v", p.language, err));
    return ErrorEnvelope(api_impl::startup::errorTextForHost(err));
  }
  pc_impl::pcLogActiveI(operationId, vylog::Sprintf("lang-type- SetLanguageType ok lang=%q", p.language));
  return "";
}

std::string SetSysNtfOpenBody(const std::string& params, const std::string& operationId) {
  setSysNtfOpenParam p;
  if (auto err = jsonx::Read(params, p)) {
    LogParamError("SetSysNtfOpen", params, operationId, err);
    return ParameterErrorEnvelope();
  }
  // The boolean wins over the text: {"open":false,"value":"on"} gives "off" and {"value":"on"}
  // gives "on". With neither member the value is empty and is still passed on, leaving
  // SetSysNtfOpenStatic to judge it.
  const std::string value = p.open ? (*p.open ? "on" : "off") : p.value;
  if (auto err = startup::SetSysNtfOpenStatic(value)) {
    pc_impl::pcLogActiveE(operationId, vylog::Sprintf("sys-ntf- SetSysNtfOpen failed val=%q err=%v", value, err));
    return ErrorEnvelope(api_impl::startup::errorTextForHost(err));
  }
  pc_impl::pcLogActiveI(operationId, vylog::Sprintf("sys-ntf- SetSysNtfOpen ok val=%q", value));
  return "";
}

std::string GetLanguageTypeBody(const std::string&, const std::string& operationId) {
  const std::string lang = startup::ReadLanguageTypeFromEnckv();
  pc_impl::pcLogActiveI(operationId, vylog::Sprintf("lang-type- GetLanguageType ok lang=%q", lang));
  // The answer is a JSON string, quotes included. An unset language therefore reads as two quote
  // characters and not as an empty answer.
  return jsonx::Write(lang);
}

// Answers the stored text as a JSON string, in the same form as GetLanguageTypeBody.
std::string GetSysNtfOpenBody(const std::string&, const std::string& operationId) {
  const std::string value = startup::ReadSysNtfOpenFromEnckv();
  pc_impl::pcLogActiveI(operationId, vylog::Sprintf("sys-ntf- GetSysNtfOpen ok val=%q", value));
  return jsonx::Write(value);
}

// Returns the package exactly as LanguagePackageJSON gives it. The parse below serves only the log
// line, so a package that does not parse is still handed out.
std::string GetLanguagePackageSyncBody(const std::string&, const std::string& operationId) {
  std::string pkg = startup::LanguagePackageJSON();
  size_t size = 0;
  auto doc = jsonx::ParseTree<nlohmann::json>(pkg);
  // The order matters: a discarded or non-object tree must not be indexed, and operator[] would
  // insert a missing member, so contains comes before it. A package {"data":{"a":1,"b":2}} logs
  // size 2; without a data object the size stays 0.
  if (!doc.is_discarded() && doc.is_object() && doc.contains("data") && doc["data"].is_object()) size = doc["data"].size();
  pc_impl::pcLogActiveI(operationId, vylog::Sprintf("lang-pkg- GetLanguagePackage ok size=%d", size));
  return pkg;
}

}  // namespace pc::api_static
