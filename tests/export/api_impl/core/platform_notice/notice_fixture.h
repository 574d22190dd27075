// The signed-in account fixture with the notice road in view: recording stand-ins for the handler
// chain and the member-face steps of the space area, the saved joined-space snapshot, and notices
// handed to the instance's receiver as the long connection would.
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "account_fixture.h"
#include "export/api_impl/core/platform_notice/member_face_seams.h"
#include "export/api_impl/core/platform_notice/notice_seams.h"
#include "export/api_impl/core/platform_notice/platform_notify.h"
#include "pkg/ccontext/notify_space.h"

namespace pc::api_impl::platform_notice {

struct ChainCall {
  std::string handler;
  std::string kind;
  std::string action;
  std::string spaceArg;    // the space the handler was handed
  std::string boundSpace;  // the space bound to the task while it ran
};

// The arguments of one applyVisibleMemberFace call, kept so that a test can tell both whether a
// face was shown and with which values.
struct FaceCall {
  std::string spaceId, accountId, nickname;
  vymodel::AvatarRef avatar;
  int64_t version = 0;
  bool emit = false;
};

class NoticeFixture : public core::AccountFixture {
 protected:
  void SetUp() override {
    AccountFixture::SetUp();
    // Makes one recorder per handler name. The name is kept as a bare pointer, which holds because
    // the callers pass string literals.
    auto record = [this](const char* name) -> NoticeHandler {
      return [this, name](const CoreInstancePtr&, std::string_view kind, std::string_view action,
                          std::string_view spaceId, std::string_view, std::string_view, const nlohmann::json&) {
        std::lock_guard lock(mu_);
        // Recorded before the throw and before the answer, so a handler that fails or declines
        // still appears in Calls.
        calls_.push_back({name, std::string(kind), std::string(action), std::string(spaceId),
                          ccontext::NotifySpaceOfG()});
        if (throwing_ == name) throw std::runtime_error("handler failed");
        // The index operator adds an empty set for a handler that Takes never named, so such a
        // handler answers false and the notice moves on.
        return takes_[name].contains(std::string(action));
      };
    };
    installNoticeSeam(&NoticeSeams::tryHandleGroupPlatformNotify, record("group"));
    installNoticeSeam(&NoticeSeams::tryHandleFriendPlatformNotify, record("friend"));
    installNoticeSeam(&NoticeSeams::tryHandleConversationPlatformNotify, record("conversation"));
    installNoticeSeam(&NoticeSeams::tryHandleRoleMarkListNotify, record("roleMark"));
    installNoticeSeam(&NoticeSeams::tryHandleSpacePlatformNotify, record("space"));
    installNoticeSeam(&NoticeSeams::tryHandleObjectProviderNotify, record("objectProvider"));
    installNoticeSeam(&NoticeSeams::tryHandleTermEntryChangedNotify, record("termEntry"));

    MemberFaceSeams faces;
    // Records the face and applies nothing, so the tests look at Faces rather than at stored
    // member data.
    faces.applyVisibleMemberFace = [this](core::CoreInstance&, const std::string& space, const std::string& account,
                                          const std::string& nick, const vymodel::AvatarRef& avatar, int64_t version,
                                          bool emit) {
      std::lock_guard lock(mu_);
      faces_.push_back({space, account, nick, avatar, version, emit});
    };
    // Only the code of each language is filled in. A payload without the key gives an empty list,
    // and a code that is not text throws.
    faces.parseTranslateLangsFromPayload = [](const nlohmann::json& payload) {
      std::vector<core::TranslateLang> out;
      if (payload.contains("translateLangs")) {
        for (const auto& code : payload["translateLangs"]) out.push_back({code.get<std::string>(), ""});
      }
      return out;
    };
    // Keeps just the number of languages per space, and a later call for the same space replaces
    // it.
    faces.setSpaceTranslateLangs = [this](core::CoreInstance&, const std::string& space,
                                          const std::vector<core::TranslateLang>& langs) {
      std::lock_guard lock(mu_);
      langsSet_[space] = langs.size();
    };
    faces.patchJoinedSpaceMemberTranslateLangs = [this](const std::string&, const std::string&,
                                                        const std::string& space,
                                                        const std::vector<core::TranslateLang>& langs) {
      std::lock_guard lock(mu_);
      langsPatched_[space] = langs.size();
    };
    installMemberFaceSeams(faces);
  }

  // The installed functions hold a pointer to this fixture, so they are taken out first; left in
  // place, they would be called on a destroyed object by a later test.
  void TearDown() override {
    resetNoticeSeams();
    installMemberFaceSeams({});
    AccountFixture::TearDown();
  }

  // Calls the receiver directly on the test's thread, so recorded calls are there on return and a
  // handler's exception can reach the test.
  void Notify(const nlohmann::json& notice) { handlePlatformNotify(inst_, notice.dump()); }

  // The space is passed on untouched, so tests can send an empty or padded one.
  static nlohmann::json AccountUpdate(const std::string& space, nlohmann::json payload) {
    return {{"kind", "account"}, {"action", "account_update"}, {"spaceId", space}, {"payload", std::move(payload)}};
  }

  std::vector<ChainCall> Calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }
  std::vector<std::string> CalledHandlers() {
    // Goes through Calls, which takes mu_ itself; locking here as well would deadlock, since the
    // mutex is not recursive.
    std::vector<std::string> out;
    for (const auto& c : Calls()) out.push_back(c.handler);
    return out;
  }
  std::vector<FaceCall> Faces() {
    std::lock_guard lock(mu_);
    return faces_;
  }
  void Takes(const std::string& handler, const std::string& action) {
    std::lock_guard lock(mu_);
    takes_[handler].insert(action);
  }
  void Throws(const std::string& handler) {
    std::lock_guard lock(mu_);
    throwing_ = handler;
  }
  // Forgets the recorded chain calls only. What Takes and Throws set up, and the recorded faces,
  // stay for the next notice.
  void ClearCalls() {
    std::lock_guard lock(mu_);
    calls_.clear();
  }

  std::mutex mu_;
  std::vector<ChainCall> calls_;
  std::map<std::string, std::set<std::string>> takes_;
  std::string throwing_;
  std::vector<FaceCall> faces_;
  std::map<std::string, size_t> langsSet_;
  std::map<std::string, size_t> langsPatched_;
};

// The order matters: tests compare it with CalledHandlers for a notice that nobody takes.
inline const std::vector<std::string> kAllChainHandlers = {"group",    "friend", "conversation", "roleMark",
                                                           "space",    "objectProvider", "termEntry"};

}  // namespace pc::api_impl::platform_notice
