// The JSON text of a menu answer; "{}" when it cannot be written.
#pragma once

#include <exception>
#include <string>

#include "tools/jsonx/jsonx.h"

namespace pc::api_impl::operate_menu {

template <class Answer>
std::string menuAnswerText(const Answer& answer) {
  try {
    std::string out = jsonx::Write(answer);
    return out.empty() ? std::string("{}") : out;
  } catch (const std::exception&) {
    return "{}";
  }
}

}  // namespace pc::api_impl::operate_menu
