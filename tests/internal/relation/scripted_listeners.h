// Friendship listeners that keep what they are told: the records of the relation module and the
// JSON texts the host-side listener receives through the adapter.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "omb_rix_sdk_callback/listeners.h"

namespace pc::relation::testing {

using model_struct::LocalBlack;
using model_struct::LocalFriend;
using model_struct::LocalFriendRequest;

// One callback as it was received. At most one of the two records is filled, depending on the
// operation; the other keeps its defaults.
struct RecordCall {
  std::string op;
  LocalFriendRequest request;
  LocalBlack black;
};

// Stores typed records for the tests of the relation module itself. Each callback passes its own
// name along, so one list keeps calls of different kinds in their order of arrival.
class RecordListener final : public omb_rix_sdk_callback::OnFriendshipListenerSdk {
 public:
  void OnBlackAdded(const LocalBlack& b) override { Black("OnBlackAdded", b); }
  void OnBlackDeleted(const LocalBlack& b) override { Black("OnBlackDeleted", b); }
  // Callbacks about a friend keep only the operation name; the record is dropped, as RecordCall
  // has no place for it.
  void OnFriendAdded(const LocalFriend&) override { Add({"OnFriendAdded", {}, {}}); }
  void OnFriendApplicationAccepted(const LocalFriendRequest& r) override { Add({"OnFriendApplicationAccepted", r, {}}); }
  void OnFriendApplicationAdded(const LocalFriendRequest& r) override { Add({"OnFriendApplicationAdded", r, {}}); }
  void OnFriendApplicationDeleted(const LocalFriendRequest& r) override { Add({"OnFriendApplicationDeleted", r, {}}); }
  void OnFriendApplicationRejected(const LocalFriendRequest& r) override { Add({"OnFriendApplicationRejected", r, {}}); }
  void OnFriendDeleted(const LocalFriend&) override { Add({"OnFriendDeleted", {}, {}}); }
  void OnFriendInfoChanged(const LocalFriend&) override { Add({"OnFriendInfoChanged", {}, {}}); }

  // Returns a copy made under the lock, so a test can go through it while further calls are being
  // recorded.
  std::vector<RecordCall> Calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }

 private:
  // Puts the blacklist record in the third place and leaves the request empty.
  void Black(const char* op, const LocalBlack& b) { Add({op, {}, b}); }
  void Add(RecordCall c) {
    std::lock_guard lock(mu_);
    calls_.push_back(std::move(c));
  }
  // Mutable so that the const Calls() can lock it.
  mutable std::mutex mu_;
  std::vector<RecordCall> calls_;
};

// The host-side listener: operation name and JSON text of every call.
class TextListener final : public omb_rix_sdk_callback::OnFriendshipListener {
 public:
  // The text is stored exactly as it came, without parsing, so tests can check key order and
  // escaping.
  void OnBlackAdded(const std::string& t) override { Add("OnBlackAdded", t); }
  void OnBlackDeleted(const std::string& t) override { Add("OnBlackDeleted", t); }
  void OnFriendAdded(const std::string& t) override { Add("OnFriendAdded", t); }
  void OnFriendApplicationAccepted(const std::string& t) override { Add("OnFriendApplicationAccepted", t); }
  void OnFriendApplicationAdded(const std::string& t) override { Add("OnFriendApplicationAdded", t); }
  void OnFriendApplicationDeleted(const std::string& t) override { Add("OnFriendApplicationDeleted", t); }
  void OnFriendApplicationRejected(const std::string& t) override { Add("OnFriendApplicationRejected", t); }
  void OnFriendDeleted(const std::string& t) override { Add("OnFriendDeleted", t); }
  void OnFriendInfoChanged(const std::string& t) override { Add("OnFriendInfoChanged", t); }

  // A copy here too: first is the operation name and second is the JSON text.
  std::vector<std::pair<std::string, std::string>> Calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }

 private:
  // Takes both strings by value and moves them in, so the stored text does not depend on the
  // caller's string living on.
  void Add(std::string op, std::string text) {
    std::lock_guard lock(mu_);
    calls_.emplace_back(std::move(op), std::move(text));
  }
  mutable std::mutex mu_;
  std::vector<std::pair<std::string, std::string>> calls_;
};

}  // namespace pc::relation::testing
