// Turns the relation module's record-typed friendship events into the JSON texts of the
// friendship listener the user context currently holds.
#pragma once

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "omb_rix_sdk_callback/listeners.h"

namespace pc::omb_rix_sdk_callback {

class onFriendshipListener final : public OnFriendshipListenerSdk {
 public:
  explicit onFriendshipListener(ListenerGetter<OnFriendshipListener> getter)
      : onFriendshipListener_(std::move(getter)) {}

  void OnBlackAdded(const model_struct::LocalBlack& blackInfo) override;
  void OnBlackDeleted(const model_struct::LocalBlack& blackInfo) override;
  void OnFriendAdded(const model_struct::LocalFriend& friendInfo) override;
  void OnFriendApplicationAccepted(const model_struct::LocalFriendRequest& friendApplication) override;
  void OnFriendApplicationAdded(const model_struct::LocalFriendRequest& friendApplication) override;
  void OnFriendApplicationDeleted(const model_struct::LocalFriendRequest& friendApplication) override;
  void OnFriendApplicationRejected(const model_struct::LocalFriendRequest& friendApplication) override;
  void OnFriendDeleted(const model_struct::LocalFriend& friendInfo) override;
  void OnFriendInfoChanged(const model_struct::LocalFriend& friendInfo) override;

 private:
  ListenerGetter<OnFriendshipListener> onFriendshipListener_;
};

std::shared_ptr<OnFriendshipListenerSdk> NewOnFriendshipListenerSdk(ListenerGetter<OnFriendshipListener> getter);

// The JSON forms the listener receives, as documents: the records' own JSON forms (keys of their
// declarations; "spaceId" left out when empty).
nlohmann::ordered_json FriendJSON(const model_struct::LocalFriend& f);
nlohmann::ordered_json BlackJSON(const model_struct::LocalBlack& b);
nlohmann::ordered_json FriendRequestJSON(const model_struct::LocalFriendRequest& r);

}  // namespace pc::omb_rix_sdk_callback
