/*
 * Answers translation requests from a queue of scripted answers and falls back to a replaceable
 * translator function when the queue is empty. Both live under mu_, but the translator runs after
 * the lock is released. The chosen answer becomes a JSON envelope, and its delay is handed on with
 * the response.
 */
#include "tools/devnode/translate_routes.h"

#include <optional>
#include <utility>

namespace pc::devnode {

TranslateAnswer TranslateAnswer::Data(std::string result, std::string srcLang, std::string destLang) {
  TranslateAnswer a;
  a.data = {{"result", std::move(result)}, {"srcLang", std::move(srcLang)}, {"destLang", std::move(destLang)}};
  return a;
}

TranslateAnswer TranslateAnswer::Refusal(int code, std::string message) {
  TranslateAnswer a;
  a.code = code;
  a.message = std::move(message);
  return a;
}

namespace {

// For {"text":"hi","destLang":"en"} this gives result "hi", srcLang "und" (undetermined) and
// destLang "en". Absent keys become empty strings.
TranslateAnswer EchoTranslation(const nlohmann::json& body) {
  return TranslateAnswer::Data(body.value("text", ""), "und", body.value("destLang", ""));
}

}  // namespace

TranslateRoutes::TranslateRoutes(RouteTable& routes) {
  translator_ = &EchoTranslation;
  routes.Handle("POST", kTranslateRoutePath, [this](const NodeRequest& r) { return Translate(r); });
}

void TranslateRoutes::Script(TranslateAnswer answer) {
  std::lock_guard lk(mu_);
  scripted_.push_back(std::move(answer));
}

void TranslateRoutes::SetTranslator(Translator translator) {
  std::lock_guard lk(mu_);
  // Calling an empty std::function throws, so an empty one is replaced by the echo before it is
  // stored.
  translator_ = translator ? std::move(translator) : Translator(&EchoTranslation);
}

NodeResponse TranslateRoutes::Translate(const NodeRequest& req) {
  const auto body = nlohmann::json::parse(req.body, nullptr, false);
  std::optional<TranslateAnswer> scripted;
  Translator translator;
  {
    std::lock_guard lk(mu_);
    if (!scripted_.empty()) {
      scripted = std::move(scripted_.front());
      scripted_.pop_front();
    }
    // Copied out so that the call below runs unlocked; a translator may then call Script or
    // SetTranslator without deadlocking on mu_.
    translator = translator_;
  }
  const TranslateAnswer answer =
      scripted ? std::move(*scripted) : translator(body.is_object() ? body : nlohmann::json::object());
  nlohmann::json envelope{{"code", answer.code}};
  if (answer.code != 0) {
    envelope["message"] = answer.message;
  } else {
    envelope["data"] = answer.data;
  }
  NodeResponse resp = NodeResponse::Json(200, envelope.dump());
  resp.delay = answer.delay;
  return resp;
}

}  // namespace pc::devnode
