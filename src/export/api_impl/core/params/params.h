// The two decoders of host parameter texts and what an operation does when decoding fails.
#pragma once

#include <expected>
#include <span>
#include <string_view>
#include <variant>

#include "tools/errs/errs.h"
#include "tools/jsonx/jsonx.h"

namespace pc::export_api_impl_params {

namespace detail {
// A fresh record decoded from `text`. Length 0 gives the zero record; the text is not trimmed, so
// a text of blanks is a syntax failure. Returns the syntax failure or the first type failure.
template <class T>
errs::Error Decode(std::string_view text, T& rec) {
  if (text.empty()) return nullptr;
  jsonx::Doc doc;
  if (auto err = doc.Parse(text)) return err;
  jsonx::Ctx ctx;
  jsonx::ReadVal(doc.root(), rec, ctx);
  return ctx.first();
}
}  // namespace detail

// Strict decoder of asynchronous operations: the record, or the JSON reader's failure unchanged.
template <class T>
std::expected<T, errs::Error> parseJSONParam(std::string_view text) {
  T rec{};
  if (auto err = detail::Decode(text, rec)) return std::unexpected(std::move(err));
  return rec;
}

// Lenient decoder of synchronous operations: never fails; after a syntax failure the record is zero,
// after a type failure it holds every key that fitted.
template <class T>
T syncParseParam(std::string_view text) {
  T rec{};
  jsonx::Doc doc;
  if (text.empty() || doc.Parse(text)) return rec;
  jsonx::Ctx ctx;
  jsonx::ReadVal(doc.root(), rec, ctx);
  return rec;
}

// Strict decoding where a failure means "all options off".
template <class T>
T parseJSONParamOrZero(std::string_view text) {
  auto r = parseJSONParam<T>(text);
  return r ? std::move(*r) : T{};
}

// Strict decoding as A, else as B; when both fail, A's failure.
template <class A, class B>
std::expected<std::variant<A, B>, errs::Error> parseJSONParamEither(std::string_view text) {
  auto a = parseJSONParam<A>(text);
  if (a) return std::variant<A, B>(std::in_place_index<0>, std::move(*a));
  auto b = parseJSONParam<B>(text);
  if (b) return std::variant<A, B>(std::in_place_index<1>, std::move(*b));
  return std::unexpected(a.error());
}

enum class Decoder { kStrict, kLenient };

enum class OnFailure {
  kPassOn,      // the failure goes to the result path unchanged (answered 50999 "err_core_unknown")
  kArgs,        // answered 50110 "err_args"
  kZeroRecord,  // the operation goes on with the zero record
  kSecondForm,  // a second record is tried; when both fail the first failure is passed on
  kNone,        // lenient decoding never fails
};

// Which record an operation decodes and how. `record` names the parameter record ("<name>" for an
// unnamed record, "A|B" for a second form).
struct ParamRule {
  std::string_view operation;
  std::string_view record;
  Decoder decoder;
  OnFailure failure;
};

std::span<const ParamRule> ParamRules();
// The rule of an operation; null when the operation reads its parameters in its own way.
const ParamRule* FindParamRule(std::string_view operation);

// What `operation` answers for a strict-decoder failure `err`: 50110 "err_args" for the operations
// that say so, else `err` itself (the result path answers it as 50999). No error stays no error.
errs::Error ParamFailure(std::string_view operation, const errs::Error& err);

}  // namespace pc::export_api_impl_params
