// The development node's translation route. Each request is answered by the next scripted answer,
// else by the translator function (by default: the request's text unchanged, in the language asked
// for). Requests are kept with the listener's own request log.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "tools/devnode/node_http.h"
#include "tools/devnode/route_table.h"

namespace pc::devnode {

inline constexpr const char* kTranslateRoutePath = "/platform/space/translate";

struct TranslateAnswer {
  int code = 0;             // the envelope's code; not 0: a refusal with `message`
  std::string message;
  nlohmann::json data;      // {"result","srcLang","destLang"} of a success
  std::chrono::milliseconds delay{0};

  static TranslateAnswer Data(std::string result, std::string srcLang, std::string destLang);
  static TranslateAnswer Refusal(int code, std::string message);
};

class TranslateRoutes {
 public:
  using Translator = std::function<TranslateAnswer(const nlohmann::json& body)>;

  // Installs the route on `routes`; this object must outlive the listener's use of it.
  explicit TranslateRoutes(RouteTable& routes);

  // Answers for the next requests, in order.
  void Script(TranslateAnswer answer);
  // None restores the echo.
  void SetTranslator(Translator translator);

 private:
  NodeResponse Translate(const NodeRequest& req);

  std::mutex mu_;
  std::deque<TranslateAnswer> scripted_;
  Translator translator_;
};

}  // namespace pc::devnode
