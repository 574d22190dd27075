// Two-step decoding of notification messages: the message content is the JSON of a
// NotificationElem, whose `detail` text is the JSON of the tips record named by the content type.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string_view>

#include "protocol/runtime/codec.h"
#include "protocol/sdkws/sdkws.h"

namespace pc::protocol::sdkws {

// Reads `content` as a NotificationElem and its detail into `out` (field-name JSON form both
// times); a failure of either step comes back wrapped with "json Unmarshal failed".
errs::Error UnmarshalNotificationElem(std::string_view content, const MessageMeta& meta, void* out);

template <Record T>
errs::Error UnmarshalNotificationElem(std::string_view content, T& out) {
  T fresh{};
  if (auto err = UnmarshalNotificationElem(content, T::Meta(), &fresh)) return err;
  out = std::move(fresh);
  return nullptr;
}

// The tips record type that a notification content type carries (null when it carries none).
// Content type 2001 (a business notice) carries the NotificationElem itself.
const MessageMeta* TipsMetaFor(int32_t content_type);

// A decoded tips record of a type chosen at run time.
class Tips {
 public:
  Tips(const MessageMeta* meta, std::shared_ptr<void> rec) : meta_(meta), rec_(std::move(rec)) {}
  const MessageMeta& meta() const { return *meta_; }
  template <Record T>
  const T* As() const {
    return meta_ == &T::Meta() ? static_cast<const T*>(rec_.get()) : nullptr;
  }

 private:
  const MessageMeta* meta_;
  std::shared_ptr<void> rec_;
};

// Decodes the tips of a notification message by its content type; a content type without a
// record fails with "unknown tips type".
std::expected<Tips, errs::Error> DecodeTips(int32_t content_type, std::string_view content);

}  // namespace pc::protocol::sdkws
