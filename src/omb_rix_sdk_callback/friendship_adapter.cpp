/*
 * Serialises friendship records to JSON and hands the text to whichever listener the getter
 * returns at that moment. Each event method supplies its name, payload key and matching listener
 * method, and leaves the work to Forward, which logs first and delivers second. Document gives the
 * same JSON as an ordered document, for code that wants fields and not a string.
 */
#include "omb_rix_sdk_callback/friendship_adapter.h"

#include "pkg/ccontext/context.h"
#include "tools/jsonx/jsonx.h"
#include "vylog/vylog.h"

namespace pc::omb_rix_sdk_callback {
namespace {

using Method = void (OnFriendshipListener::*)(const std::string&);

// One template serves all three record types. The call through the method pointer is still
// virtual, so it reaches the override of the actual listener.
template <class Record>
void Forward(const ListenerGetter<OnFriendshipListener>& getter, std::string_view name, std::string_view key,
             const Record& record, Method method) {
  const std::string text = jsonx::Write(record);
  // Parsed back so that the log gets structured JSON and not one quoted string. The listener gets
  // the original text, because nlohmann::json sorts its keys and could change their order.
  nlohmann::json logged;
  (void)jsonx::Read(text, logged);  // our own text: always decodes
  // These events bring no context, so the background one is used. Logging comes before the
  // listener check, so an event that nobody receives still shows.
  vylog::Debug(ccontext::Context::Background().get(), name, {key, std::move(logged)});
  // An empty getter would throw if called, and a set one may still return null; both end in the
  // return below. The local pointer keeps the listener alive through the call even if it is
  // replaced meanwhile.
  std::shared_ptr<OnFriendshipListener> listener = getter ? getter() : nullptr;
  if (!listener) return;
  ((*listener).*method)(text);
}

template <class Record>
nlohmann::ordered_json Document(const Record& record) {
  // ordered_json keeps the keys in the order they were written.
  nlohmann::ordered_json j;
  (void)jsonx::Read(jsonx::Write(record), j);
  return j;
}

}  // namespace

nlohmann::ordered_json FriendJSON(const model_struct::LocalFriend& f) { return Document(f); }
nlohmann::ordered_json BlackJSON(const model_struct::LocalBlack& b) { return Document(b); }
nlohmann::ordered_json FriendRequestJSON(const model_struct::LocalFriendRequest& r) { return Document(r); }

// Name, key and method pointer must be kept in step by hand: the listener's methods share one
// signature, so a wrong one would still compile.
void onFriendshipListener::OnFriendApplicationAdded(const model_struct::LocalFriendRequest& r) {
  Forward(onFriendshipListener_, "OnFriendApplicationAdded", "friendApplication", r,
          &OnFriendshipListener::OnFriendApplicationAdded);
}
void onFriendshipListener::OnFriendApplicationDeleted(const model_struct::LocalFriendRequest& r) {
  Forward(onFriendshipListener_, "OnFriendApplicationDeleted", "friendApplication", r,
          &OnFriendshipListener::OnFriendApplicationDeleted);
}
void onFriendshipListener::OnFriendApplicationAccepted(const model_struct::LocalFriendRequest& r) {
  Forward(onFriendshipListener_, "OnFriendApplicationAccepted", "friendApplication", r,
          &OnFriendshipListener::OnFriendApplicationAccepted);
}
void onFriendshipListener::OnFriendApplicationRejected(const model_struct::LocalFriendRequest& r) {
  Forward(onFriendshipListener_, "OnFriendApplicationRejected", "friendApplication", r,
          &OnFriendshipListener::OnFriendApplicationRejected);
}
void onFriendshipListener::OnFriendAdded(const model_struct::LocalFriend& f) {
  Forward(onFriendshipListener_, "OnFriendAdded", "friendInfo", f, &OnFriendshipListener::OnFriendAdded);
}
void onFriendshipListener::OnFriendDeleted(const model_struct::LocalFriend& f) {
  Forward(onFriendshipListener_, "OnFriendDeleted", "friendInfo", f,
          &OnFriendshipListener::OnFriendDeleted);
}
void onFriendshipListener::OnFriendInfoChanged(const model_struct::LocalFriend& f) {
  Forward(onFriendshipListener_, "OnFriendInfoChanged", "friendInfo", f,
          &OnFriendshipListener::OnFriendInfoChanged);
}
void onFriendshipListener::OnBlackAdded(const model_struct::LocalBlack& b) {
  Forward(onFriendshipListener_, "OnBlackAdded", "blackInfo", b, &OnFriendshipListener::OnBlackAdded);
}
void onFriendshipListener::OnBlackDeleted(const model_struct::LocalBlack& b) {
  Forward(onFriendshipListener_, "OnBlackDeleted", "blackInfo", b, &OnFriendshipListener::OnBlackDeleted);
}

std::shared_ptr<OnFriendshipListenerSdk> NewOnFriendshipListenerSdk(ListenerGetter<OnFriendshipListener> getter) {
  return std::make_shared<onFriendshipListener>(std::move(getter));
}

}  // namespace pc::omb_rix_sdk_callback
