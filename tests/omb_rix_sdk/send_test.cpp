// The message send pipeline on a signed-in user context against the development node: messages go
// through the engine's send queue, the real long connection and the real store, and every outcome
// is read from a recording send callback.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>

#include <nlohmann/json.hpp>

#include "devnode_fixture.h"
#include "engine_fixture.h"
#include "internal/interaction/write_pump.h"
#include "compat/errcode/errcode.h"
#include "internal/conversation_msg/lost_answer.h"
#include "internal/conversation_msg/message_sender.h"
#include "internal/interaction/ordered_lanes.h"
#include "pkg/api/routes.h"
#include "pkg/ccontext/ccontext.h"
#include "pkg/common/thread_name.h"
#include "pkg/db/database.h"
#include "pkg/msgcrypt/msgcrypt.h"
#include "pkg/network/api_client.h"
#include "pkg/sdkerrs/sdkerrs.h"
#include "pkg/timer/fake_clock.h"
#include "pkg/timer/timing_constant.h"
#include "protocol/msg/msg.h"
#include "sdk_struct/msg_struct.h"
#include "tools/jsonx/jsonx.h"

namespace pc::omb_rix_sdk::testing {
namespace {

using namespace std::chrono_literals;
constexpr const char* kSpace = "s1";
constexpr const char* kHashShare = "hash-share-u2";

// Every outcome of the sends, in order; OnSuccess may run a probe first (what the store holds then).
class RecordingSendCallback final : public cb::SendMsgCallBack {
 public:
  struct Call {
    bool success = false;
    int32_t code = 0;
    std::string text;
    int32_t storedStatusAtReport = -1;
  };
  std::function<int32_t(const std::string& json)> probe;

  void OnError(int32_t code, const std::string& message) override { Add({false, code, message, -1}); }
  void OnProgress(int) override { ++progress; }
  void OnSuccess(const std::string& message) override { Add({true, 0, message, probe ? probe(message) : -1}); }

  std::vector<Call> Calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  bool WaitCount(size_t n, std::chrono::seconds limit = kGuard) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return calls_.size() >= n; });
  }
  std::atomic<int> progress{0};

 private:
  void Add(Call c) {
    {
      std::lock_guard lock(mu_);
      calls_.push_back(std::move(c));
    }
    cv_.notify_all();
  }
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<Call> calls_;
};

// New and changed conversations, each with its JSON.
class ConversationEvents final : public cb::OnConversationListener {
 public:
  void OnConversationChanged(const std::string& list) override { Add("changed", list); }
  void OnConversationUserInputStatusChanged(const std::string&) override {}
  void OnNewConversation(const std::string& list) override { Add("new", list); }
  void OnSyncServerFailed(bool) override {}
  void OnSyncServerFinish(bool) override {}
  void OnSyncServerProgress(int) override {}
  void OnSyncServerStart(bool) override {}
  void OnTotalUnreadMessageCountChanged(int32_t) override {}

  std::vector<std::pair<std::string, std::string>> Events() const {
    std::lock_guard lock(mu_);
    return events_;
  }
  // Waits for a changed event whose JSON contains every one of `needles`.
  bool WaitChangedWith(const std::vector<std::string>& needles) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kGuard, [&] {
      return std::any_of(events_.begin(), events_.end(), [&](const auto& e) {
        return e.first == "changed" && std::all_of(needles.begin(), needles.end(), [&](const std::string& n) {
                 return e.second.find(n) != e.second.npos;
               });
      });
    });
  }

 private:
  void Add(std::string kind, std::string json) {
    {
      std::lock_guard lock(mu_);
      events_.emplace_back(std::move(kind), std::move(json));
    }
    cv_.notify_all();
  }
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<std::pair<std::string, std::string>> events_;
};

// A host that signs the user out from inside the send callback (on an error, or on a success),
// after an optional step of its own; records what each callback saw.
class SigningOutCallback final : public cb::SendMsgCallBack {
 public:
  struct Seen {
    bool success = false;
    int32_t code = 0;
    std::string thread;
    errs::Error logoutErr;
  };
  SigningOutCallback(std::weak_ptr<UserContext> uc, bool onSuccess, std::function<void()> before = {})
      : uc_(std::move(uc)), onSuccess_(onSuccess), before_(std::move(before)) {}

  void OnError(int32_t code, const std::string&) override { Handle(false, code); }
  void OnProgress(int) override {}
  void OnSuccess(const std::string&) override { Handle(true, 0); }

  // Waits until `n` callbacks have returned from their sign-out.
  bool WaitReturned(size_t n) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kGuard, [&] { return seen_.size() >= n; });
  }
  std::vector<Seen> Returned() const {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  void Handle(bool success, int32_t code) {
    Seen s{success, code, common::CurrentThreadName(), nullptr};
    if (success == onSuccess_) {
      if (before_) before_();
      if (auto uc = uc_.lock()) s.logoutErr = uc->LogoutLocal(ccontext::Context::Background());
    }
    {
      std::lock_guard lock(mu_);
      seen_.push_back(std::move(s));
    }
    cv_.notify_all();
  }

  const std::weak_ptr<UserContext> uc_;
  const bool onSuccess_;
  const std::function<void()> before_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<Seen> seen_;
};

class SendPipeline : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    network::APIClientSettings s;
    s.tls = devnode_fixture::TlsFrom(node.pki());
    network::SetAPIClientSettingsForTest(std::move(s));
    apiAddr = node.messaging().url();
  }
  void TearDown() override {
    EngineTest::TearDown();
    network::SetAPIClientSettingsForTest({});
  }

  std::shared_ptr<UserContext> SignedIn() {
    auto uc = MakeContext();
    uc->SetSpaceId(kSpace);
    uc->SetConversationListener(conversations);
    LoginAndConnect(uc);
    return uc;
  }

  // The server's record of a conversation, with its hash share.
  void Detail(int32_t convType, const std::string& convId, const std::string& hashShare,
              std::chrono::milliseconds delay = 0ms) {
    vymodel::ConvVO vo;
    vo.spaceId = kSpace;
    vo.convType = convType;
    vo.convId = convId;
    vo.showName = "name of " + convId;
    vo.hashShare = hashShare;
    devnode::DetailAnswer answer;
    answer.delay = delay;
    node.messaging().details().Set(vo, answer);
  }

  sdk_struct::MsgStruct NewText(const std::shared_ptr<UserContext>& uc, const std::string& text) {
    sdk_struct::MsgStruct m;
    EXPECT_EQ(uc->Conversation()->initBasicInfo(OpCtx(uc), &m, 100, sdk_struct::content_type::Text), nullptr);
    m.TextElem.emplace().Text = text;
    return m;
  }

  ccontext::ContextPtr SendCtx(const std::shared_ptr<UserContext>& uc,
                               const std::shared_ptr<RecordingSendCallback>& callback) const {
    return ccontext::WithSendMessageCallback(OpCtx(uc), std::shared_ptr<cb::SendMsgCallBack>(callback));
  }

  // A text to "u2" stored as sending, then queued with the node answering its send as `answer`.
  struct QueuedText {
    sdk_struct::MsgStruct msg;
    std::shared_ptr<RecordingSendCallback> cb = std::make_shared<RecordingSendCallback>();
  };
  QueuedText QueueStoredText(const std::shared_ptr<UserContext>& uc, const std::string& text,
                             devnode::AnswerStep answer) {
    QueuedText q{NewText(uc, text)};
    auto engine = uc->Conversation();
    EXPECT_EQ(engine->EnsureLocalSendingMessage(OpCtx(uc), &q.msg, "u2", ""), nullptr);
    node.wss().answers().Script(interaction::ReqIdSendMsg, {std::move(answer)});
    EXPECT_EQ(engine->SendMessage(SendCtx(uc, q.cb), q.msg, "u2", "", nullptr, false), nullptr);
    return q;
  }

  // The 1001 bodies the node received, in arrival order.
  std::vector<protocol::sdkws::MsgData> Sent() {
    std::vector<protocol::sdkws::MsgData> out;
    for (const auto& f : node.wss().log().Frames()) {
      if (!f.req || f.req->ReqIdentifier != interaction::ReqIdSendMsg) continue;
      protocol::sdkws::MsgData m;
      EXPECT_EQ(protocol::Unmarshal(f.req->Data, m), nullptr);
      out.push_back(std::move(m));
    }
    return out;
  }
  std::optional<protocol::sdkws::MsgData> SentOf(const std::string& clientMsgID) {
    for (auto& m : Sent()) {
      if (m.ClientMsgID == clientMsgID) return m;
    }
    return std::nullopt;
  }

  ccontext::ContextPtr StoreCtx() const { return ccontext::WithBoundSpaceId(ccontext::Context::Background(), kSpace); }
  std::optional<model_struct::LocalChatLog> Stored(const std::shared_ptr<UserContext>& uc, int32_t type,
                                                   const std::string& id, const std::string& clientMsgID) const {
    auto row = uc->DB()->GetMessage(StoreCtx().get(), type, id, clientMsgID);
    if (!row) return std::nullopt;
    return *row;
  }
  size_t SendingRows(const std::shared_ptr<UserContext>& uc) const {
    auto rows = uc->DB()->GetAllSendingMessages(StoreCtx().get());
    return rows ? rows->size() : 0;
  }
  // Waits until the stored copy reaches `status`.
  bool WaitStatus(const std::shared_ptr<UserContext>& uc, int32_t type, const std::string& id,
                  const std::string& clientMsgID, int32_t status) const {
    const auto until = std::chrono::steady_clock::now() + kGuard;
    while (std::chrono::steady_clock::now() < until) {
      if (auto row = Stored(uc, type, id, clientMsgID); row && row->Status == status) return true;
      std::this_thread::yield();
    }
    return false;
  }
  bool WaitNoSendingRows(const std::shared_ptr<UserContext>& uc) const {
    const auto until = std::chrono::steady_clock::now() + kGuard;
    while (std::chrono::steady_clock::now() < until) {
      if (SendingRows(uc) == 0) return true;
      std::this_thread::yield();
    }
    return false;
  }

  std::shared_ptr<ConversationEvents> conversations = std::make_shared<ConversationEvents>();
};

TEST_F(SendPipeline, ATextIsStoredAsSendingThenSentAndShownAsThePreview) {
  Detail(100, "u2", kHashShare);
  auto uc = SignedIn();
  auto engine = uc->Conversation();
  auto msg = NewText(uc, "hello u2");
  msg.LocalEx = "kept by the host";

  ASSERT_EQ(engine->EnsureLocalSendingMessage(OpCtx(uc), &msg, "u2", ""), nullptr);
  auto sending = Stored(uc, 100, "u2", msg.ClientMsgID);
  ASSERT_TRUE(sending);
  EXPECT_EQ(sending->Status, 1);
  EXPECT_EQ(SendingRows(uc), 1u);

  auto cb = std::make_shared<RecordingSendCallback>();
  cb->probe = [&](const std::string&) {
    auto row = Stored(uc, 100, "u2", msg.ClientMsgID);
    return row ? row->Status : -1;
  };
  ASSERT_EQ(engine->SendMessage(SendCtx(uc, cb), msg, "u2", "", nullptr, false), nullptr);
  ASSERT_TRUE(cb->WaitCount(1));
  ASSERT_TRUE(WaitNoSendingRows(uc));
  ASSERT_TRUE(conversations->WaitChangedWith({msg.ClientMsgID, R"(\"status\":2)"}));

  auto calls = cb->Calls();
  ASSERT_EQ(calls.size(), 1u);
  ASSERT_TRUE(calls[0].success) << calls[0].code << " " << calls[0].text;
  EXPECT_EQ(calls[0].storedStatusAtReport, 2) << "status 2 is stored before the success is reported";
  auto reported = nlohmann::json::parse(calls[0].text);
  EXPECT_EQ(reported["status"], 2);
  EXPECT_EQ(reported["clientMsgID"], msg.ClientMsgID);
  EXPECT_FALSE(reported["serverMsgID"].get<std::string>().empty());
  EXPECT_GT(reported["sendTime"].get<int64_t>(), 0);
  EXPECT_EQ(reported["textElem"]["text"], "hello u2");

  auto row = Stored(uc, 100, "u2", msg.ClientMsgID);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->Status, 2);
  EXPECT_EQ(row->ServerMsgID, reported["serverMsgID"].get<std::string>());
  EXPECT_EQ(row->LocalEx, "kept by the host");

  auto conv = uc->DB()->GetConversation(StoreCtx().get(), "u2", 100);
  ASSERT_TRUE(conv);
  auto preview = nlohmann::json::parse(conv->LastMessage);
  EXPECT_EQ(preview["clientMsgID"], msg.ClientMsgID);
  EXPECT_EQ(preview["status"], 2);
  EXPECT_EQ(conv->LastMsgSendTime, reported["sendTime"].get<int64_t>());

  // The body went encrypted with the conversation's hash share; the node never decrypts.
  auto body = SentOf(msg.ClientMsgID);
  ASSERT_TRUE(body);
  EXPECT_EQ(body->Crypt, 1);
  EXPECT_EQ(body->SendTime, 0);
  EXPECT_EQ(body->TSeq, 0);
  EXPECT_EQ(body->SessionType, 100);
  EXPECT_EQ(body->RecvID, "u2");
  EXPECT_EQ(body->SendID, "u1");
  ASSERT_EQ(msgcrypt::DecryptMsgData(&*body, kHashShare), nullptr);
  EXPECT_EQ(nlohmann::json::parse(body->Content.value())["text"], "hello u2");

  // The conversation came from the server without a listener call: the preview only ever changes.
  for (const auto& [kind, json] : conversations->Events()) EXPECT_NE(kind, "new") << json;
}

TEST_F(SendPipeline, DisconnectedGivesANetworkErrorAndAFailedCopy) {
  Detail(100, "u2", kHashShare);
  auto uc = SignedIn();
  auto engine = uc->Conversation();
  ASSERT_TRUE(engine->EnsureLocalConversation(OpCtx(uc), 100, "u2"));
  const size_t connecting = connListener->Count("OnConnecting");
  ASSERT_TRUE(node.wss().SetPortClosed(true));
  ASSERT_TRUE(node.wss().Drop());
  ASSERT_TRUE(connListener->WaitCount("OnConnecting", connecting + 1));
  ASSERT_FALSE(uc->IsLongConnConnected());

  auto msg = NewText(uc, "offline");
  auto cb = std::make_shared<RecordingSendCallback>();
  ASSERT_EQ(engine->SendMessage(SendCtx(uc, cb), msg, "u2", "", nullptr, false), nullptr);
  ASSERT_TRUE(cb->WaitCount(1));
  auto calls = cb->Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_FALSE(calls[0].success);
  EXPECT_EQ(calls[0].code, 10000);
  EXPECT_EQ(calls[0].text, "Network error");
  ASSERT_TRUE(WaitStatus(uc, 100, "u2", msg.ClientMsgID, 3));
  ASSERT_TRUE(WaitNoSendingRows(uc));
  EXPECT_EQ(cb->progress.load(), 0);
}

TEST_F(SendPipeline, TextsReachTheServerInSubmitOrderWhileWorkersRace) {
  Detail(100, "u2", kHashShare);
  // The first message's conversation is fetched slowly, so every later one finishes its pipeline
  // first; the text lane holds them until the first arrives.
  Detail(100, "u3", "hash-share-u3", 500ms);
  auto uc = SignedIn();
  auto engine = uc->Conversation();
  ASSERT_TRUE(engine->EnsureLocalConversation(OpCtx(uc), 100, "u2"));

  auto cb = std::make_shared<RecordingSendCallback>();
  std::vector<std::string> order;
  auto first = NewText(uc, "first, to u3");
  order.push_back(first.ClientMsgID);
  ASSERT_EQ(engine->SendMessage(SendCtx(uc, cb), first, "u3", "", nullptr, false), nullptr);
  constexpr int kLater = 6;
  for (int i = 0; i < kLater; ++i) {
    auto m = NewText(uc, "later " + std::to_string(i));
    order.push_back(m.ClientMsgID);
    ASSERT_EQ(engine->SendMessage(SendCtx(uc, cb), m, "u2", "", nullptr, false), nullptr);
  }
  ASSERT_TRUE(cb->WaitCount(order.size()));
  for (const auto& c : cb->Calls()) EXPECT_TRUE(c.success) << c.code << " " << c.text;
  std::vector<std::string> arrived;
  for (const auto& m : Sent()) arrived.push_back(m.ClientMsgID);
  EXPECT_EQ(arrived, order);
}

TEST_F(SendPipeline, SignOutClosesTheQueueJoinsItsThreadsAndFailsTheWaitingTasks) {
  Detail(100, "u2", kHashShare);
  auto uc = SignedIn();
  auto engine = uc->Conversation();
  ASSERT_TRUE(engine->EnsureLocalConversation(OpCtx(uc), 100, "u2"));
  const size_t workers = engine->getSender()->workerCount();
  const std::string tag = uc->ThreadTag();
  auto senderThreads = [&] {
    size_t n = 0;
    for (const auto& name : ThreadsWithTag(tag)) n += name.rfind(tag + "-send", 0) == 0 ? 1 : 0;
    return n;
  };
  // Each worker names itself as it starts.
  const auto until = std::chrono::steady_clock::now() + kGuard;
  while (senderThreads() < workers && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  EXPECT_EQ(senderThreads(), workers);

  // One sent message leaves its success outcome behind; then the server stops answering, so every
  // worker waits on a request and further messages wait in the queue.
  auto cb = std::make_shared<RecordingSendCallback>();
  auto sent = NewText(uc, "answered");
  ASSERT_EQ(engine->SendMessage(SendCtx(uc, cb), sent, "u2", "", nullptr, false), nullptr);
  ASSERT_TRUE(cb->WaitCount(1));
  ASSERT_TRUE(cb->Calls()[0].success);
  std::vector<devnode::AnswerStep> never(workers + 8, devnode::AnswerStep::Never());
  node.wss().answers().Script(interaction::ReqIdSendMsg, never);

  const size_t queued = workers + 3;
  std::vector<sdk_struct::MsgStruct> msgs;
  for (size_t i = 0; i < queued; ++i) {
    auto m = NewText(uc, "stuck " + std::to_string(i));
    ASSERT_EQ(engine->EnsureLocalSendingMessage(OpCtx(uc), &m, "u2", ""), nullptr);
    ASSERT_EQ(engine->SendMessage(SendCtx(uc, cb), m, "u2", "", nullptr, false), nullptr);
    msgs.push_back(m);
  }
  // Every worker holds a task: the first of them reached the node, the rest wait behind it.
  ASSERT_TRUE(node.wss().log().WaitForFrame(interaction::ReqIdSendMsg,
                                            [&](const auto& f) {
                                              protocol::sdkws::MsgData m;
                                              return !protocol::Unmarshal(f.req->Data, m) &&
                                                     m.ClientMsgID == msgs[0].ClientMsgID;
                                            }));

  ASSERT_EQ(uc->LogoutLocal(ccontext::Context::Background()), nullptr);
  // Joined by the sign-out; the kernel may list a joined thread for a moment longer.
  EXPECT_TRUE(WaitUntil([&] { return senderThreads() == 0; })) << "no send worker or success outcome outlives the sign-out";
  ASSERT_TRUE(cb->WaitCount(1 + queued));
  auto calls = cb->Calls();
  ASSERT_EQ(calls.size(), 1 + queued) << "exactly one outcome per message";
  size_t loggedOut = 0;
  for (size_t i = 1; i < calls.size(); ++i) {
    EXPECT_FALSE(calls[i].success);
    if (calls[i].code == 10101) {
      EXPECT_EQ(calls[i].text, "User has logged out");
      ++loggedOut;
    }
  }
  EXPECT_GE(loggedOut, queued - workers);

  // Every copy ended failed, whether its worker gave up or it never left the queue.
  auto [db, err] = db::NewDataBase(nullptr, "u1", dataDir.string(), 5);
  ASSERT_EQ(err, nullptr);
  db->SetSpaceId(kSpace);
  for (const auto& m : msgs) {
    auto row = db->GetMessage(StoreCtx().get(), 100, "u2", m.ClientMsgID);
    ASSERT_TRUE(row) << m.ClientMsgID;
    EXPECT_EQ(row->Status, 3) << m.ClientMsgID;
  }
  (void)db->Close(nullptr);
}

TEST_F(SendPipeline, ContentIsEncryptedOnlyForUserMessagesOfTheEncryptedTypes) {
  Detail(100, "u2", kHashShare);
  Detail(101, "g1", "hash-share-g1");
  Detail(200, "memos", "hash-share-memos");
  auto uc = SignedIn();
  auto engine = uc->Conversation();
  struct Case {
    const char* name;
    int32_t sessionType;
    std::string recv;
    std::string group;
    int32_t msgKind;
    int32_t msgFrom;
    int32_t crypt;
    std::string hashShare;
  };
  const Case cases[] = {
      {"single chat", 100, "u2", "", 0, 100, 1, kHashShare},
      {"group", 101, "", "g1", 0, 100, 1, "hash-share-g1"},
      {"memos", 200, "u1", "", 0, 100, 1, "hash-share-memos"},
      {"notification", 201, "u1", "", 0, 100, 0, ""},
      {"announce", 202, "u1", "", 0, 100, 0, ""},
      {"command sync", 999, "u1", "", 0, 100, 0, ""},
      {"a command message", 100, "u2", "", 1, 100, 0, ""},
      {"a system message", 100, "u2", "", 0, 200, 0, ""},
  };
  auto cb = std::make_shared<RecordingSendCallback>();
  size_t n = 0;
  for (const auto& c : cases) {
    auto m = NewText(uc, std::string("text of ") + c.name);
    m.SessionType = c.sessionType;
    m.MsgKind = c.msgKind;
    m.MsgFrom = c.msgFrom;
    ASSERT_EQ(engine->SendMessage(SendCtx(uc, cb), m, c.recv, c.group, nullptr, false), nullptr) << c.name;
    ASSERT_TRUE(cb->WaitCount(++n)) << c.name;
    auto call = cb->Calls().back();
    ASSERT_TRUE(call.success) << c.name << ": " << call.code << " " << call.text;
    auto body = SentOf(m.ClientMsgID);
    ASSERT_TRUE(body) << c.name;
    EXPECT_EQ(body->Crypt, c.crypt) << c.name;
    if (c.crypt == 1) {
      ASSERT_EQ(msgcrypt::DecryptMsgData(&*body, c.hashShare), nullptr) << c.name;
    }
    EXPECT_EQ(nlohmann::json::parse(body->Content.value())["text"], std::string("text of ") + c.name) << c.name;
  }
}

TEST_F(SendPipeline, RefusalsAndFailuresOfThePipeline) {
  Detail(100, "u2", kHashShare);
  auto uc = SignedIn();
  auto engine = uc->Conversation();
  ASSERT_TRUE(engine->EnsureLocalConversation(OpCtx(uc), 100, "u2"));
  struct Case {
    const char* name;
    std::function<void(sdk_struct::MsgStruct&)> shape;
    std::string recv;
    int32_t code;         // 10005: a plain error with `text`
    std::string text;
    int32_t wantStatus;   // of the copy the host stored first; 0: none stored
  };
  auto localPicture = [](sdk_struct::MsgStruct& m) {
    m.ContentType = 102;
    m.TextElem.reset();
    auto& src = m.PictureElem.emplace().SourcePicture.emplace();
    src.ObjectId = "m1-img-origin";
    src.Size = 100;
  };
  const Case cases[] = {
      {"no receiver and no group", {}, "", 10002, "Invalid input arguments", 0},
      {"typing is not sent this way", [](sdk_struct::MsgStruct& m) { m.ContentType = 113; }, "u2", 10205,
       "Message content type not supported", 3},
      {"nor a content type 114", [](sdk_struct::MsgStruct& m) { m.ContentType = 114; }, "u2", 10205,
       "Message content type not supported", 3},
      {"a picture not uploaded", localPicture, "u2", 10005, "picture platform upload required", 3},
      {"a video without its element", [](sdk_struct::MsgStruct& m) { m.ContentType = 104; }, "u2", 10005,
       "video elem required", 3},
  };
  for (const auto& c : cases) {
    auto m = NewText(uc, c.name);
    if (c.shape) c.shape(m);
    if (c.wantStatus != 0) {
      ASSERT_EQ(engine->EnsureLocalSendingMessage(OpCtx(uc), &m, c.recv, ""), nullptr) << c.name;
    }
    auto cb = std::make_shared<RecordingSendCallback>();
    ASSERT_EQ(engine->SendMessage(SendCtx(uc, cb), m, c.recv, "", nullptr, false), nullptr) << c.name;
    ASSERT_TRUE(cb->WaitCount(1)) << c.name;
    auto call = cb->Calls()[0];
    EXPECT_FALSE(call.success) << c.name;
    EXPECT_EQ(call.code, c.code) << c.name;
    EXPECT_NE(call.text.find(c.text), std::string::npos) << c.name << ": " << call.text;
    if (c.wantStatus != 0) {
      EXPECT_TRUE(WaitStatus(uc, 100, "u2", m.ClientMsgID, c.wantStatus)) << c.name;
    }
    EXPECT_FALSE(SentOf(m.ClientMsgID)) << c.name;
  }

  // A picture whose source has its own URL needs no upload.
  auto withUrl = NewText(uc, "");
  localPicture(withUrl);
  withUrl.PictureElem->SourcePicture->Url = "https://files.example/p.png";
  auto cb = std::make_shared<RecordingSendCallback>();
  ASSERT_EQ(engine->SendMessage(SendCtx(uc, cb), withUrl, "u2", "", nullptr, false), nullptr);
  ASSERT_TRUE(cb->WaitCount(1));
  EXPECT_TRUE(cb->Calls()[0].success) << cb->Calls()[0].text;

  // Without a send callback nothing can be reported; the stored copy still ends failed.
  auto silent = NewText(uc, "nobody listens");
  ASSERT_EQ(engine->EnsureLocalSendingMessage(OpCtx(uc), &silent, "u2", ""), nullptr);
  ASSERT_EQ(engine->SendMessage(OpCtx(uc), silent, "u2", "", nullptr, false), nullptr);
  EXPECT_TRUE(WaitStatus(uc, 100, "u2", silent.ClientMsgID, 3));
  EXPECT_FALSE(SentOf(silent.ClientMsgID));
}

TEST_F(SendPipeline, AFailedCopyMayBeSentAgainAndASentOneMayNot) {
  Detail(100, "u2", kHashShare);
  auto uc = SignedIn();
  auto engine = uc->Conversation();
  auto m = NewText(uc, "again");
  m.LocalEx = "local extension";
  ASSERT_EQ(engine->EnsureLocalSendingMessage(OpCtx(uc), &m, "u2", ""), nullptr);
  ASSERT_EQ(engine->EnsureLocalSendingMessage(OpCtx(uc), &m, "u2", ""), nullptr);
  EXPECT_EQ(SendingRows(uc), 1u) << "no second sending row for the same copy";

  // Fails once (the server refuses), then is sent again.
  node.wss().answers().Script(interaction::ReqIdSendMsg, {devnode::AnswerStep::Error(1234, "refused")});
  auto cb = std::make_shared<RecordingSendCallback>();
  ASSERT_EQ(engine->SendMessage(SendCtx(uc, cb), m, "u2", "", nullptr, false), nullptr);
  ASSERT_TRUE(cb->WaitCount(1));
  EXPECT_EQ(cb->Calls()[0].code, 1234);
  EXPECT_EQ(cb->Calls()[0].text, "refused");
  ASSERT_TRUE(WaitStatus(uc, 100, "u2", m.ClientMsgID, 3));
  ASSERT_TRUE(WaitNoSendingRows(uc));

  auto resend = m;
  resend.LocalEx.clear();
  ASSERT_EQ(engine->SendMessage(SendCtx(uc, cb), resend, "u2", "", nullptr, false), nullptr);
  ASSERT_TRUE(cb->WaitCount(2));
  EXPECT_TRUE(cb->Calls()[1].success) << cb->Calls()[1].text;
  ASSERT_TRUE(WaitStatus(uc, 100, "u2", m.ClientMsgID, 2));
  EXPECT_EQ(Stored(uc, 100, "u2", m.ClientMsgID)->LocalEx, "local extension");

  auto err = engine->EnsureLocalSendingMessage(OpCtx(uc), &resend, "u2", "");
  ASSERT_NE(err, nullptr);
  EXPECT_TRUE(errs::Is(err, sdkerrs::ErrMsgRepeated()));
  EXPECT_EQ(Stored(uc, 100, "u2", m.ClientMsgID)->Status, 2);
}

TEST_F(SendPipeline, AFailedSendIsLoggedWithoutTheMessagesContent) {
  Detail(100, "u2", kHashShare);
  auto uc = SignedIn();
  auto engine = uc->Conversation();
  const std::string words = "words-only-the-peer-may-read";
  auto m = NewText(uc, words);
  ASSERT_EQ(engine->EnsureLocalSendingMessage(OpCtx(uc), &m, "u2", ""), nullptr);
  node.wss().answers().Script(interaction::ReqIdSendMsg, {devnode::AnswerStep::Error(1234, "refused")});
  auto cb = std::make_shared<RecordingSendCallback>();
  ASSERT_EQ(engine->SendMessage(SendCtx(uc, cb), m, "u2", "", nullptr, false), nullptr);
  ASSERT_TRUE(cb->WaitCount(1));
  EXPECT_EQ(cb->Calls()[0].code, 1234);
  ASSERT_TRUE(logs->WaitFor("send msg to server failed"));

  // The failure's own line names the message by id and kind; no error or warning line holds its words.
  size_t failureLines = 0;
  for (const auto& line : logs->Lines()) {
    auto j = nlohmann::json::parse(line, nullptr, false);
    ASSERT_TRUE(j.is_object()) << line;
    // Some lines carry a field of their own named "msg", so the keys are compared, not read as text.
    if (j["msg"] == "send msg to server failed") {
      ++failureLines;
      EXPECT_EQ(j.value("clientMsgID", ""), m.ClientMsgID) << line;
      EXPECT_EQ(j.value("contentType", 0), 101) << line;
    }
    if (j["lvl"] == "error" || j["lvl"] == "warn") {
      EXPECT_EQ(line.find(words), std::string::npos) << line;
    }
  }
  EXPECT_EQ(failureLines, 1u);
}

TEST_F(SendPipeline, TheServersChangedMessageReplacesTheSentOne) {
  Detail(100, "u2", kHashShare);
  auto uc = SignedIn();
  auto engine = uc->Conversation();
  auto m = NewText(uc, "original");
  ASSERT_EQ(engine->EnsureLocalSendingMessage(OpCtx(uc), &m, "u2", ""), nullptr);
  protocol::sdkws::MsgData modified;
  modified.ClientMsgID = m.ClientMsgID;
  modified.ServerMsgID = "srv-modified";
  modified.SendID = "u1";
  modified.RecvID = "u2";
  modified.SessionType = 100;
  modified.MsgFrom = 100;
  modified.ContentType = 101;
  modified.SendTime = 1797000000000;
  modified.Content = std::string(R"({"text":"changed by the server"})");
  devnode::AnswerStep step;
  step.modify = modified;
  node.wss().answers().Script(interaction::ReqIdSendMsg, {step});
  auto cb = std::make_shared<RecordingSendCallback>();
  ASSERT_EQ(engine->SendMessage(SendCtx(uc, cb), m, "u2", "", nullptr, false), nullptr);
  ASSERT_TRUE(cb->WaitCount(1));
  ASSERT_TRUE(cb->Calls()[0].success) << cb->Calls()[0].text;
  auto reported = nlohmann::json::parse(cb->Calls()[0].text);
  EXPECT_EQ(reported["status"], 2);
  EXPECT_EQ(reported["serverMsgID"], "srv-modified");
  EXPECT_EQ(reported["textElem"]["text"], "changed by the server");
  auto row = Stored(uc, 100, "u2", m.ClientMsgID);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->Status, 2);
  EXPECT_NE(row->Content.find("changed by the server"), std::string::npos) << row->Content;
}

TEST_F(SendPipeline, ATimeOutWithTheCopyStillSendingFailsIt) {
  Detail(100, "u2", kHashShare);
  timer::TimingConstant::Override shortWait(interaction::kRespWait, 300ms);
  auto uc = SignedIn();
  auto [m, cb] = QueueStoredText(uc, "unanswered", devnode::AnswerStep::Never());
  ASSERT_TRUE(cb->WaitCount(1));
  EXPECT_EQ(cb->Calls()[0].code, 10001);
  EXPECT_EQ(cb->Calls()[0].text, "Network timeout error");
  EXPECT_TRUE(WaitStatus(uc, 100, "u2", m.ClientMsgID, 3));
}

// The answer to the send is lost while the message itself went through: the server pushes it back,
// the inbound side stores it as sent, and the time-out must then report that success, not a failure.
// The answer wait keeps its full length so the push is surely stored before it ends.
TEST_F(SendPipeline, ATimeOutAfterThePushedBackCopyWasStoredIsASuccess) {
  Detail(100, "u2", kHashShare);
  auto uc = SignedIn();
  auto [m, cb] = QueueStoredText(uc, "answer lost", devnode::AnswerStep::Never());

  const auto until = std::chrono::steady_clock::now() + kGuard;
  while (!SentOf(m.ClientMsgID) && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  ASSERT_TRUE(SentOf(m.ClientMsgID)) << "the send never reached the node";
  devnode::PushPlan back;
  back.spaceId = kSpace;
  back.msgs.push_back(devnode::MsgPlan{.convId = "u2",
                                       .sendID = "u1",
                                       .recvID = "u2",
                                       .clientMsgID = m.ClientMsgID,
                                       .serverMsgID = "srv-pushed-back",
                                       .content = jsonx::Raw{R"({"text":"answer lost"})"}});
  ASSERT_TRUE(node.wss().Push(back));
  ASSERT_TRUE(WaitStatus(uc, 100, "u2", m.ClientMsgID, 2));
  EXPECT_TRUE(cb->Calls().empty()) << "reported before the answer wait ended";

  ASSERT_TRUE(cb->WaitCount(1));
  ASSERT_TRUE(WaitNoSendingRows(uc));
  const auto calls = cb->Calls();
  ASSERT_EQ(calls.size(), 1u);
  ASSERT_TRUE(calls[0].success) << calls[0].code << " " << calls[0].text;
  auto reported = nlohmann::json::parse(calls[0].text);
  EXPECT_EQ(reported["status"], 2);
  EXPECT_EQ(reported["serverMsgID"], "srv-pushed-back");
  EXPECT_EQ(reported["clientMsgID"], m.ClientMsgID);
  auto row = Stored(uc, 100, "u2", m.ClientMsgID);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->Status, 2);
  EXPECT_EQ(row->ServerMsgID, "srv-pushed-back");
}

// The answer wait ends while the connection stays up and the server holds the message (its answer
// is kept back): the server is asked at once, and the send is a success with the server's identifier.
TEST_F(SendPipeline, AnUnansweredSendTheServerFiledIsASuccessOnceTheServerIsAsked) {
  Detail(100, "u2", kHashShare);
  timer::TimingConstant::Override shortWait(interaction::kRespWait, 300ms);
  auto uc = SignedIn();
  auto [m, cb] = QueueStoredText(uc, "filed, answer kept back", devnode::AnswerStep::Held("kept back"));

  ASSERT_TRUE(cb->WaitCount(1));
  const auto calls = cb->Calls();
  ASSERT_TRUE(calls[0].success) << calls[0].code << " " << calls[0].text;
  const auto filed = node.wss().messages().Messages(devnode::MakeConvKey(kSpace, 100, "u2"));
  ASSERT_EQ(filed.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(calls[0].text)["serverMsgID"], filed[0].ServerMsgID);
  auto row = Stored(uc, 100, "u2", m.ClientMsgID);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->Status, 2);
  EXPECT_EQ(row->ServerMsgID, filed[0].ServerMsgID);
  ASSERT_TRUE(WaitNoSendingRows(uc));
  EXPECT_EQ(cb->Calls().size(), 1u);
}

// The server files the send and drops the connection, and no new one can be made: the server
// cannot be asked within the wait, so the send ends failed although the server holds it.
TEST_F(SendPipeline, AnAnswerLostWithoutAReconnectionFailsWhenTheWaitEnds) {
  Detail(100, "u2", kHashShare);
  timer::TimingConstant::Override shortConfirm(conversation_msg::kLostAnswerConfirmWait, 300ms);
  auto uc = SignedIn();
  ASSERT_TRUE(node.wss().SetPortClosed(true));
  const size_t pulls = node.messaging().log().CountPath(std::string(api::PullMsgResult.Route()));
  auto [m, cb] = QueueStoredText(uc, "filed, nobody to ask", devnode::AnswerStep::HandleThenDrop());

  ASSERT_TRUE(cb->WaitCount(1));
  const auto calls = cb->Calls();
  EXPECT_FALSE(calls[0].success);
  EXPECT_EQ(calls[0].code, 10001);
  EXPECT_TRUE(WaitStatus(uc, 100, "u2", m.ClientMsgID, 3));
  EXPECT_EQ(node.messaging().log().CountPath(std::string(api::PullMsgResult.Route())), pulls);
  EXPECT_EQ(node.wss().messages().Messages(devnode::MakeConvKey(kSpace, 100, "u2")).size(), 1u);
  ASSERT_TRUE(node.wss().SetPortClosed(false));
}

TEST_F(SendPipeline, AnOnlineOnlySendLeavesNoRow) {
  Detail(100, "u2", kHashShare);
  auto uc = SignedIn();
  auto engine = uc->Conversation();
  auto m = NewText(uc, "only while online");
  auto cb = std::make_shared<RecordingSendCallback>();
  ASSERT_EQ(engine->SendMessage(SendCtx(uc, cb), m, "u2", "", nullptr, true), nullptr);
  ASSERT_TRUE(cb->WaitCount(1));
  EXPECT_TRUE(cb->Calls()[0].success) << cb->Calls()[0].text;
  EXPECT_FALSE(Stored(uc, 100, "u2", m.ClientMsgID));
  EXPECT_EQ(SendingRows(uc), 0u);
  auto body = SentOf(m.ClientMsgID);
  ASSERT_TRUE(body);
  for (const char* key : {"history", "persistent", "senderSync", "conversationUpdate", "senderConversationUpdate",
                          "unreadCount", "offlinePush"}) {
    ASSERT_TRUE(body->Options.count(key)) << key;
    EXPECT_FALSE(body->Options.at(key)) << key;
  }
}

// The host signs out on the send worker itself: the sign-out closes the queue that worker serves
// and the session lets go of the engine, while the worker still has to return from its task. The
// test keeps no reference to the engine, so only the worker can keep it (and the sender) alive;
// under the address sanitizer a use of either after it went is a failure.
TEST_F(SendPipeline, SigningOutFromInsideTheSendCallbackEndsTheWorkerSafely) {
  struct Case {
    const char* name;
    bool onSuccess;
  };
  for (const Case c : {Case{"on an error", false}, Case{"on a success", true}}) {
    SCOPED_TRACE(c.name);
    Detail(100, "u2", kHashShare);
    auto uc = SignedIn();
    const std::string tag = uc->ThreadTag();
    std::weak_ptr<conversation_msg::Conversation> engine = uc->Conversation();
    ASSERT_TRUE(uc->Conversation()->EnsureLocalConversation(OpCtx(uc), 100, "u2"));
    auto msg = NewText(uc, std::string("signing out ") + c.name);
    if (!c.onSuccess) node.wss().answers().Script(interaction::ReqIdSendMsg, {devnode::AnswerStep::Error(1234, "refused")});
    auto host = std::make_shared<SigningOutCallback>(uc, c.onSuccess);
    auto ctx = ccontext::WithSendMessageCallback(OpCtx(uc), std::shared_ptr<cb::SendMsgCallBack>(host));
    ASSERT_EQ(uc->Conversation()->SendMessage(ctx, msg, "u2", "", nullptr, false), nullptr);
    ctx.reset();

    ASSERT_TRUE(host->WaitReturned(1));
    const auto seen = host->Returned();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].success, c.onSuccess);
    EXPECT_EQ(seen[0].code, c.onSuccess ? 0 : 1234);
    EXPECT_EQ(seen[0].logoutErr, nullptr);
    EXPECT_EQ(seen[0].thread.rfind(tag + "-send", 0), 0u) << seen[0].thread;
    EXPECT_EQ(uc->GetLoginStatus(nullptr), LoginStatus::LoggedOut);
    // The worker ends right after its task, and the engine it held goes with it.
    EXPECT_TRUE(WaitUntil([&] {
      for (const auto& name : ThreadsWithTag(tag)) {
        if (name.rfind(tag + "-send", 0) == 0) return false;
      }
      return true;
    })) << "a send worker outlives the sign-out";
    EXPECT_TRUE(WaitUntil([&] { return engine.expired(); })) << "the engine outlives its sign-in";
  }
}

// Two workers sign out from their callbacks at once, as a host may when every send fails together:
// the first sign-out must not wait forever for the second worker, whose callback waits for it.
TEST_F(SendPipeline, TwoCallbacksSigningOutAtOnceDoNotHangTheSignOut) {
  timer::TimingConstant::Override shortWait(conversation_msg::kCallbackCloseWait, 100ms);
  Detail(100, "u2", kHashShare);
  auto uc = SignedIn();
  const std::string tag = uc->ThreadTag();
  ASSERT_TRUE(uc->Conversation()->EnsureLocalConversation(OpCtx(uc), 100, "u2"));
  node.wss().answers().Script(interaction::ReqIdSendMsg,
                              {devnode::AnswerStep::Error(1234, "refused"), devnode::AnswerStep::Error(1234, "refused")});
  std::mutex mu;
  std::condition_variable cv;
  int inCallbacks = 0;
  auto bothInCallbacks = [&] {
    std::unique_lock lock(mu);
    ++inCallbacks;
    cv.notify_all();
    cv.wait_for(lock, kGuard, [&] { return inCallbacks >= 2; });
  };
  auto host = std::make_shared<SigningOutCallback>(uc, false, bothInCallbacks);
  for (int i = 0; i < 2; ++i) {
    auto m = NewText(uc, "failing " + std::to_string(i));
    auto ctx = ccontext::WithSendMessageCallback(OpCtx(uc), std::shared_ptr<cb::SendMsgCallBack>(host));
    ASSERT_EQ(uc->Conversation()->SendMessage(ctx, m, "u2", "", nullptr, false), nullptr);
  }
  ASSERT_TRUE(host->WaitReturned(2)) << "a sign-out waits on a worker that waits on it";
  for (const auto& s : host->Returned()) EXPECT_EQ(s.logoutErr, nullptr);
  EXPECT_EQ(uc->GetLoginStatus(nullptr), LoginStatus::LoggedOut);
  EXPECT_TRUE(WaitUntil([&] {
    for (const auto& name : ThreadsWithTag(tag)) {
      if (name.rfind(tag + "-send", 0) == 0) return false;
    }
    return true;
  }));
}

// A text refused by a full queue took its order number, so the next text of its lane waits the
// gap wait for it on the real write pump before it goes out. The queue is filled with media-lane
// tasks held by the test, so only the refused text leaves a gap in the text lane; every wait runs
// on the session's clock.
TEST_F(SendPipeline, AfterAFullQueueTheNextTextWaitsTheGapForTheRefusedNumber) {
  Detail(100, "u2", kHashShare);
  auto clock = timer::FakeClock::Make();
  auto uc = MakeContext([&](UserContextOptions& o) { o.clock = clock; });
  uc->SetSpaceId(kSpace);
  LoginAndConnect(uc);
  ASSERT_TRUE(uc->Conversation()->EnsureLocalConversation(OpCtx(uc), 100, "u2"));
  auto sender = uc->Conversation()->getSender();
  const size_t workers = sender->workerCount();

  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  size_t holding = 0;
  auto held = [&](const ccontext::ContextPtr&) -> std::expected<sdk_struct::MsgStruct, errs::Error> {
    std::unique_lock lock(mu);
    ++holding;
    cv.notify_all();
    cv.wait_for(lock, kGuard, [&] { return open; });
    return sdk_struct::MsgStruct{};
  };
  auto heldCb = std::make_shared<RecordingSendCallback>();
  auto task = [&](sdk_struct::MsgStruct m, conversation_msg::sendTask::Exec exec) {
    auto t = std::make_shared<conversation_msg::sendTask>();
    t->ctx = SendCtx(uc, heldCb);
    t->msg = std::make_shared<sdk_struct::MsgStruct>(std::move(m));
    t->exec = std::move(exec);
    return t;
  };
  sdk_struct::MsgStruct media;
  media.ContentType = sdk_struct::content_type::Picture;
  for (size_t i = 0; i < workers; ++i) ASSERT_EQ(sender->submit(task(media, held)), nullptr);
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, kGuard, [&] { return holding == workers; }));
  }
  for (size_t i = 0; i < conversation_msg::kSendQueueCapacity; ++i) ASSERT_EQ(sender->submit(task(media, held)), nullptr);

  // The refused text: a hundred waits of 5 ms, then "send task queue full".
  auto refused = NewText(uc, "refused");
  auto refusing = std::async(std::launch::async, [&] { return sender->submit(task(refused, held)); });
  for (int i = 0; i < conversation_msg::kSubmitAttempts; ++i) {
    ASSERT_TRUE(clock->WaitForTimerDueIn(conversation_msg::kSubmitRetryWait)) << "wait " << i;
    clock->Advance(conversation_msg::kSubmitRetryWait);
  }
  auto err = refusing.get();
  ASSERT_NE(err, nullptr);
  EXPECT_NE(errs::Text(err).find("send task queue full"), std::string::npos) << errs::Text(err);
  EXPECT_EQ(sender->lastSeq(conversation_msg::kTextLane), 1);
  {
    std::lock_guard lock(mu);
    open = true;
  }
  cv.notify_all();
  ASSERT_TRUE(heldCb->WaitCount(workers + conversation_msg::kSendQueueCapacity));

  // The next text holds number 2: the write pump keeps it until the gap wait for 1 ends.
  auto next = NewText(uc, "after the refused one");
  auto cb = std::make_shared<RecordingSendCallback>();
  ASSERT_EQ(uc->Conversation()->SendMessage(SendCtx(uc, cb), next, "u2", "", nullptr, false), nullptr);
  ASSERT_TRUE(clock->WaitForTimerDueIn(interaction::kSendGapWait.Get()));
  EXPECT_FALSE(SentOf(next.ClientMsgID)) << "written before the gap wait ended";
  EXPECT_TRUE(cb->Calls().empty());
  clock->Advance(interaction::kSendGapWait.Get() - 1ms);
  EXPECT_FALSE(SentOf(next.ClientMsgID)) << "written before the gap wait ended";
  clock->Advance(1ms);
  ASSERT_TRUE(cb->WaitCount(1));
  EXPECT_TRUE(cb->Calls()[0].success) << cb->Calls()[0].code << " " << cb->Calls()[0].text;
  EXPECT_TRUE(SentOf(next.ClientMsgID));
}

// An upload cancelled on its way to the send (the host's upload step ends the task with 50130)
// leaves the stored copy sending, with its sending row, and is still reported; the copy can then
// be sent again.
TEST_F(SendPipeline, AnUploadCancelKeepsTheCopySendingAndIsStillReported) {
  Detail(100, "u2", kHashShare);
  auto uc = SignedIn();
  auto engine = uc->Conversation();
  auto m = NewText(uc, "upload cancelled");
  ASSERT_EQ(engine->EnsureLocalSendingMessage(OpCtx(uc), &m, "u2", ""), nullptr);
  ASSERT_EQ(SendingRows(uc), 1u);

  struct Case {
    const char* name;
    errs::Error err;
  };
  const Case cases[] = {
      {"by its code", errcode::New(50130)},
      {"by its string code", errcode::NewRaw(1, "err_up_cancel", "cancelled")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto cb = std::make_shared<RecordingSendCallback>();
    auto task = std::make_shared<conversation_msg::sendTask>();
    task->ctx = SendCtx(uc, cb);
    task->msg = std::make_shared<sdk_struct::MsgStruct>(m);
    task->exec = [err = c.err](const ccontext::ContextPtr&) -> std::expected<sdk_struct::MsgStruct, errs::Error> {
      return std::unexpected(err);
    };
    ASSERT_EQ(engine->getSender()->submit(task), nullptr);
    ASSERT_TRUE(cb->WaitCount(1));
    const auto calls = cb->Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_FALSE(calls[0].success);
    EXPECT_EQ(calls[0].code, 10005) << calls[0].text;
    auto row = Stored(uc, 100, "u2", m.ClientMsgID);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->Status, 1);
    EXPECT_EQ(SendingRows(uc), 1u);
  }
  EXPECT_FALSE(SentOf(m.ClientMsgID));

  // The cancelled tasks took the text lane's first numbers, so this one goes out after the gap wait.
  auto cb = std::make_shared<RecordingSendCallback>();
  ASSERT_EQ(engine->SendMessage(SendCtx(uc, cb), m, "u2", "", nullptr, false), nullptr);
  ASSERT_TRUE(cb->WaitCount(1));
  EXPECT_TRUE(cb->Calls()[0].success) << cb->Calls()[0].code << " " << cb->Calls()[0].text;
  EXPECT_TRUE(WaitStatus(uc, 100, "u2", m.ClientMsgID, 2));
  EXPECT_TRUE(WaitNoSendingRows(uc));
}

}  // namespace
}  // namespace pc::omb_rix_sdk::testing
