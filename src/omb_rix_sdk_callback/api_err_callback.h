// The per-sign-in receiver of coded server errors: turns the sign-in codes into connection-listener
// calls (1501 token expired; 1502-1505 and 1507 token invalid; 1506 signed in elsewhere, reported
// once per sign-in however often the server repeats it).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "omb_rix_sdk_callback/listeners.h"
#include "pkg/ccontext/ccontext.h"

namespace pc::omb_rix_sdk_callback {

inline constexpr int64_t kCodeTokenExpired = 1501;
inline constexpr int64_t kCodeKickedOffline = 1506;
bool IsTokenInvalidCode(int64_t code);  // 1502-1505 and 1507

class apiErrCallback final : public ccontext::ApiErrCodeCallback {
 public:
  explicit apiErrCallback(ListenerGetter<OnConnListener> listener) : listener(std::move(listener)) {}
  void OnError(const ccontext::ContextPtr& ctx, const errs::Error& err) override;

 private:
  ListenerGetter<OnConnListener> listener;
  std::atomic<int32_t> kickedOfflineState{0};
};

// A fresh callback (kick not yet reported); made at construction and at every sign-out.
std::shared_ptr<apiErrCallback> NewApiErrCallback(ListenerGetter<OnConnListener> listener);

// The kick reason shown to the user: trimmed; empty for the server's generic texts.
std::string userFacingKickMsg(std::string_view text);

}  // namespace pc::omb_rix_sdk_callback
