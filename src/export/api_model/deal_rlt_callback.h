// The one way operations answer: a result value or an error becomes one call of the sink.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "export/api_intf/rlt_callback.h"
#include "tools/errs/errs.h"

namespace pc::api_model {

// An error as the sink's OnError: a platform HTTP error keeps the server's code (-1 for 0) and
// string code ("PLATFORM_HTTP_ERROR" when empty); any other error goes through CallbackError.
void AnswerError(api_intf::IRltCallback* sink, const errs::Error& err);

namespace detail {

template <class T> struct IsOptional : std::false_type {};
template <class T> struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
concept MapLike = requires { typename T::key_type; typename T::mapped_type; };
template <class T>
concept ListLike = !MapLike<T> && !std::convertible_to<T, std::string_view> && requires(const T& t) {
  typename T::value_type;
  t.begin();
  t.end();
};

template <class T> struct IsSmartPointer : std::false_type {};
template <class T> struct IsSmartPointer<std::shared_ptr<T>> : std::true_type {};
template <class T> struct IsSmartPointer<std::unique_ptr<T>> : std::true_type {};

// Optional values and pointers are encoded as what they hold, or null.
template <class T>
nlohmann::json ToJSON(const T& value) {
  if constexpr (IsOptional<T>::value) {
    return value.has_value() ? ToJSON(*value) : nlohmann::json(nullptr);
  } else if constexpr (IsSmartPointer<T>::value || std::is_pointer_v<T>) {
    return value ? ToJSON(*value) : nlohmann::json(nullptr);
  } else {
    return nlohmann::json(value);
  }
}

// The compact text of a JSON value, invalid UTF-8 written as U+FFFD. Only a value without a JSON
// form fails: a non-finite number.
errs::Error DumpResult(const nlohmann::json& value, std::string* out);
errs::Error DumpResult(const nlohmann::ordered_json& value, std::string* out);

// The value as text; an encoding failure is returned as the error.
template <class T>
errs::Error EncodeResult(const T& value, std::string* out) {
  try {
    return DumpResult(ToJSON(value), out);
  } catch (const std::exception& e) {
    return errs::New(e.what());
  }
}

}  // namespace detail

// "{}" for an absent map, "[]" for an absent list; anything else is not handled.
template <class T>
std::optional<std::string> emptyJSONForNilContainer(const T& value) {
  if constexpr (detail::IsOptional<T>::value) {
    using Inner = typename T::value_type;
    if (!value.has_value()) {
      if constexpr (detail::MapLike<Inner>) return std::string("{}");
      if constexpr (detail::ListLike<Inner>) return std::string("[]");
    }
  }
  return std::nullopt;
}

// No value: OnSuccess(""), or the error.
inline void DealRltCallback(std::string_view /*operationId*/, api_intf::IRltCallback* sink, const errs::Error& err) {
  if (sink == nullptr) return;
  if (err) return AnswerError(sink, err);
  sink->OnSuccess(std::string());
}

// A value: texts and bytes unchanged, an absent map or list as "{}" or "[]", an absent pointer
// as "null", anything else as its JSON encoding (invalid UTF-8 as U+FFFD; a non-finite number,
// which has no JSON form, is answered as an error).
template <class T>
void DealRltCallback(std::string_view operationId, api_intf::IRltCallback* sink, const T& value,
                     const errs::Error& err) {
  (void)operationId;
  if (sink == nullptr) return;
  if (err) return AnswerError(sink, err);
  if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    sink->OnSuccess(std::string(std::string_view(value)));
  } else if constexpr (std::is_same_v<T, std::vector<uint8_t>> || std::is_same_v<T, std::vector<std::byte>>) {
    sink->OnSuccess(std::string(reinterpret_cast<const char*>(value.data()), value.size()));
  } else if constexpr (std::is_same_v<T, nlohmann::json> || std::is_same_v<T, nlohmann::ordered_json>) {
    std::string text;
    if (auto encodeErr = detail::DumpResult(value, &text)) return AnswerError(sink, encodeErr);
    sink->OnSuccess(text);
  } else {
    if (auto empty = emptyJSONForNilContainer(value)) return sink->OnSuccess(*empty);
    std::string text;
    if (auto encodeErr = detail::EncodeResult(value, &text)) return AnswerError(sink, encodeErr);
    sink->OnSuccess(text);
  }
}

// A list answered as its JSON text, as DealRltCallback answers it; the sink's log form is written
// from the elements (only those that reach its cut), not decoded again from the text. For lists
// nested less deeply than a decoded body may be, as any list of records is.
void DealRltCallbackList(std::string_view operationId, const api_intf::RltCallbackPtr& sink,
                         const nlohmann::ordered_json& list);

template <class T>
void DealRltCallback(std::string_view operationId, const api_intf::RltCallbackPtr& sink, const T& value,
                     const errs::Error& err) {
  DealRltCallback(operationId, sink.get(), value, err);
}
inline void DealRltCallback(std::string_view operationId, const api_intf::RltCallbackPtr& sink,
                            const errs::Error& err) {
  DealRltCallback(operationId, sink.get(), err);
}

}  // namespace pc::api_model
