// The messages being considered or translated right now, per signed-in user, shared by every
// instance of the process: the automatic translation of received messages and the host's own
// translation request never run on one message at the same time.
#pragma once

#include <string>
#include <string_view>

namespace pc::api_impl::msg_recv_translate {

// "<user>:<message>", both trimmed.
std::string recvTranslateInFlightKey(std::string_view userId, std::string_view msgId);
// Enters the key; false when it was present or the message id is blank.
bool tryBeginRecvTranslate(std::string_view userId, std::string_view msgId);
void endRecvTranslate(std::string_view userId, std::string_view msgId);

// Ends the entry it was given on destruction (an empty one ends nothing).
class RecvTranslateEntry {
 public:
  RecvTranslateEntry() = default;
  RecvTranslateEntry(std::string userId, std::string msgId) : userId_(std::move(userId)), msgId_(std::move(msgId)), held_(true) {}
  RecvTranslateEntry(RecvTranslateEntry&& o) noexcept : userId_(std::move(o.userId_)), msgId_(std::move(o.msgId_)), held_(o.held_) { o.held_ = false; }
  RecvTranslateEntry& operator=(RecvTranslateEntry&&) = delete;
  RecvTranslateEntry(const RecvTranslateEntry&) = delete;
  ~RecvTranslateEntry() {
    if (held_) endRecvTranslate(userId_, msgId_);
  }

 private:
  std::string userId_;
  std::string msgId_;
  bool held_ = false;
};

}  // namespace pc::api_impl::msg_recv_translate
