/*
 * Turns the "answer" member of a call's JSON parameters into one chosen outcome, so a test picks
 * from outside how the boundary is exercised. Asynchronous operations go through Script, which
 * answers by way of DealRltCallback, calls the callback directly, throws or stays silent;
 * synchronous ones go through SyncScript. The active core sits in a mutex-guarded global that
 * LookupActive reads once ActivateScriptedCore has registered it as the source. Log lines collect
 * under the core's own mutex until TakeLog empties them.
 */
#include "scripted_core.h"

#include <cmath>
#include <map>
#include <optional>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

#include "compat/errcode/errcode.h"
#include "export/api_model/deal_rlt_callback.h"
#include "export/api_model/structured_http_error.h"
#include "export/pc_impl/active_core.h"
#include "pkg/sdkerrs/sdkerrs.h"

namespace pc::testing {
namespace {

class TestHTTPError final : public errs::ErrorBase, public api_model::StructuredHTTPError {
 public:
  TestHTTPError(int64_t code, std::string strCode, std::string message)
      : code_(code), strCode_(std::move(strCode)), message_(std::move(message)) {}
  std::string Text() const override { return message_; }
  int64_t HTTPErrorCode() const override { return code_; }
  std::string HTTPErrorMessage() const override { return message_; }
  std::string HTTPErrorStrCode() const override { return strCode_; }

 private:
  int64_t code_;
  std::string strCode_;
  std::string message_;
};

struct Record {
  int id = 0;
};
// nlohmann::json finds this by argument-dependent lookup, so it must stay in Record's namespace.
void to_json(nlohmann::json& j, const Record& r) { j = nlohmann::json{{"id", r.id}}; }

// Parsing does not throw: malformed text, an empty string or a non-object such as [1] gives "ok",
// as does an object without the member. A non-string "answer" makes value() throw a type error.
std::string AnswerOf(const std::string& params) {
  auto j = nlohmann::json::parse(params, nullptr, false);
  if (!j.is_object()) return "ok";
  return j.value("answer", std::string("ok"));
}

// Guards g_active. Both globals are constant-initialized, so another source file's static
// initializer can already call ActivateScriptedCore at load.
std::mutex g_activeMu;
std::shared_ptr<ScriptedCore> g_active;

pc_impl::ActiveCore LookupActive() {
  std::lock_guard lock(g_activeMu);
  if (!g_active) return {};
  return {g_active, kScriptedCorePtr};
}

}  // namespace

void ScriptedCore::Script(const std::string& params, const std::string& opId, api_intf::RltCallbackPtr callback) {
  using api_model::DealRltCallback;
  const std::string answer = AnswerOf(params);
  if (answer == "ok") return DealRltCallback(opId, callback, std::string("ok"), nullptr);
  if (answer == "tid") return DealRltCallback(opId, callback, opId, nullptr);
  if (answer == "json") return DealRltCallback(opId, callback, nlohmann::json{{"a", 1}}, nullptr);
  if (answer == "emptyMap") {
    return DealRltCallback(opId, callback, std::optional<std::map<std::string, int>>{}, nullptr);
  }
  if (answer == "emptyList") return DealRltCallback(opId, callback, std::optional<std::vector<int>>{}, nullptr);
  if (answer == "nullRecord") return DealRltCallback(opId, callback, std::shared_ptr<Record>{}, nullptr);
  if (answer == "none") return DealRltCallback(opId, callback, nullptr);
  // The bytes 0xff and 0xfe never occur in valid UTF-8, so this value cannot be serialized
  // strictly.
  if (answer == "badUtf8") return DealRltCallback(opId, callback, std::vector<std::string>{"a\xff\xfe"}, nullptr);
  // JSON has no NaN; the ordinary 1.5 beside it shows how a partly representable list is treated.
  if (answer == "nan") return DealRltCallback(opId, callback, std::vector<double>{1.5, std::nan("")}, nullptr);
  // 1 << 33 is 8589934592, beyond 32 bits. The int64_t operand matters, since shifting a 32-bit
  // int that far is undefined.
  if (answer == "hugeCode") {
    return DealRltCallback(opId, callback, std::make_shared<const errs::CodeError>(int64_t{1} << 33, "too wide"));
  }
  if (answer == "http0") return DealRltCallback(opId, callback, std::make_shared<TestHTTPError>(0, "", "m"));
  if (answer == "http429") {
    // Wrapped, so the HTTP fields are reachable only by looking through the outer error.
    return DealRltCallback(opId, callback,
                           errs::WrapMsg(std::make_shared<TestHTTPError>(429, "SYS_BUSY", "busy"), "platform call"));
  }
  if (answer == "notLoggedIn") return DealRltCallback(opId, callback, errcode::New(errcode::kNotLoggedIn));
  if (answer == "coded") return DealRltCallback(opId, callback, sdkerrs::ErrArgs());
  if (answer == "throw") throw std::runtime_error("scripted failure");
  if (answer == "drop") return;
  if (answer == "twice") {
    callback->OnSuccess("first");
    callback->OnSuccess("second");
    return;
  }
  if (answer == "worker") {
    std::thread worker([callback] { callback->OnSuccess("ok"); });
    // Joined before returning: the answer comes from another thread yet is complete when Script
    // returns, and destroying an unjoined thread would terminate the process.
    worker.join();
    return;
  }
  if (answer == "throwAfterAnswer") {
    callback->OnSuccess("ok");
    throw std::runtime_error("late failure");
  }
  // Any unlisted answer is passed on verbatim: "hello" succeeds with hello.
  callback->OnSuccess(answer);
}

void ScriptedCore::MsgSend(const std::string& params, const std::string& opId, api_intf::RltCallbackPtr callback) {
  Script(params, opId, std::move(callback));
}

void ScriptedCore::AuthLoginByPassword(const std::string& params, const std::string& opId,
                                       api_intf::RltCallbackPtr callback) {
  Script(params, opId, std::move(callback));
}

std::string ScriptedCore::SyncScript(const std::string& params) {
  auto answer = AnswerOf(params);
  // Only "throw" is special here; "tid" or "none" come back as plain text.
  if (answer == "throw") throw std::runtime_error("scripted failure");
  return answer;
}

std::string ScriptedCore::MsgCreateTextSync(const std::string& params, const std::string&) {
  return SyncScript(params);
}
std::string ScriptedCore::TimeFormatSync(const std::string& params, const std::string&) { return SyncScript(params); }
std::string ScriptedCore::ConvSetActiveSync(const std::string& params, const std::string&) {
  return SyncScript(params);
}

bool ScriptedCore::WriteInstanceLog(vylog::Level level, std::string_view operationId, std::string_view msg) const {
  std::lock_guard lock(mu_);
  log_.push_back({level, std::string(operationId), std::string(msg)});
  return true;
}

std::vector<ScriptedCore::LogLine> ScriptedCore::TakeLog() {
  std::lock_guard lock(mu_);
  // Leaves log_ empty, so each call returns just the lines written since the last.
  return std::exchange(log_, {});
}

void ActivateScriptedCore(std::shared_ptr<ScriptedCore> core) {
  {
    std::lock_guard lock(g_activeMu);
    g_active = std::move(core);
  }
  // Registered after the core is stored and the lock released, because LookupActive takes the same
  // non-recursive mutex.
  pc_impl::SetActiveCoreSource(&LookupActive);
}

}  // namespace pc::testing
