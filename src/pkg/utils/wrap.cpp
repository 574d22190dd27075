/*
 * Puts a node naming the calling function and line in front of an error. The original stays
 * reachable through Unwrap, and repeated wrapping reads outermost first.
 */
#include "pkg/utils/wrap.h"

#include "tools/text/text.h"

namespace pc::utils {
namespace {

class PrefixedError final : public errs::ErrorBase {
 public:
  PrefixedError(errs::Error inner, std::string prefix) : inner_(std::move(inner)), prefix_(std::move(prefix)) {}
  std::string Text() const override { return prefix_ + ": " + errs::Text(inner_); }
  errs::Error Unwrap() const override { return inner_; }

 private:
  errs::Error inner_;
  std::string prefix_;
};

}  // namespace

std::string QualifiedFunctionName(const std::source_location& loc) { return text::FunctionNameOf(loc.function_name()); }

// The default loc is evaluated at the call site, so helpers that wrap for their own caller must
// pass loc on.
errs::Error Wrap(const errs::Error& err, std::string_view message, std::source_location loc) {
  // Without this check, success would turn into a non-null error.
  if (!err) return nullptr;
  std::string prefix = "==> " + QualifiedFunctionName(loc) + "()@" + std::to_string(loc.line()) + ": " +
                       std::string(message);
  return errs::WithStack(std::make_shared<const PrefixedError>(err, std::move(prefix)), 1);
}

std::string GetSelfFuncName(std::source_location loc) {
  std::string name = QualifiedFunctionName(loc);
  // Cutting after the last qualifier turns a::b::Run into Run.
  auto at = name.rfind("::");
  if (at == std::string::npos) return {};
  return name.substr(at + 2);
}

}  // namespace pc::utils
