/*
 * Checks what a context carries and which space a task is bound to. SignedIn builds the
 * configuration that the context tests wrap with WithInfo and then read back through Info, the
 * space lookups and the log field extractor. The NotifySpace tests work on state that belongs to
 * the calling thread, so a test that binds on the test thread has to end unbound, or a later one
 * in the same process would start with a leftover space. The log test changes logger state shared
 * by the whole process and resets it before looking at what was captured.
 */
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <thread>

#include "pkg/ccontext/ccontext.h"
#include "pkg/ccontext/log_fields.h"
#include "pkg/ccontext/notify_space.h"
#include "pkg/executor/executor.h"
#include "vylog/vylog.h"

namespace pc::ccontext {
namespace {

// The space id has blanks around it, so any reader that expects "s1" also proves the trimming. The
// token is a distinctive text that the log test later searches for in the captured fields.
GlobalConfigPtr SignedIn(const std::string& user) {
  auto cfg = std::make_shared<GlobalConfig>();
  cfg->SetUserID(user);
  cfg->SetToken("tok-secret");
  cfg->SetSpaceId("  s1 ");
  auto im = std::make_shared<IMConfig>();
  im->ApiAddr = "https://api";
  im->WsAddr = "wss://ws";
  im->PlatformID = 5;
  im->LogLevel = 5;
  im->DataDir = "/d";
  cfg->SetIMConfig(im);
  return cfg;
}

TEST(ContextInfo, ReadsConfigurationAndOperationID) {
  auto ctx = WithOperationID(WithInfo(Context::Background(), SignedIn("u1")), "op-7");
  auto info = Info(ctx);
  EXPECT_EQ(info.UserID(), "u1");
  EXPECT_EQ(info.Token(), "tok-secret");
  EXPECT_EQ(info.ApiAddr(), "https://api");
  EXPECT_EQ(info.WsAddr(), "wss://ws");
  EXPECT_EQ(info.DataDir(), "/d");
  EXPECT_EQ(info.PlatformID(), 5);
  EXPECT_EQ(info.LogLevel(), 5u);
  EXPECT_EQ(info.OperationID(), "op-7");
  EXPECT_EQ(ConfigSpaceId(ctx.get()), "s1");

  auto bare = Info(Context::Background());
  EXPECT_EQ(bare.UserID(), "");
  EXPECT_EQ(bare.OperationID(), "");
  EXPECT_EQ(ConfigSpaceId(Context::Background().get()), "");
  EXPECT_EQ(ConfigSpaceId(nullptr), "");
}

TEST(BoundSpace, TrimsIgnoresBlanksAndInnerHidesOuter) {
  auto root = WithInfo(Context::Background(), SignedIn("u1"));
  // A blank id gives back the very same context pointer, not a new wrapper around it, and a null
  // context stays null.
  EXPECT_EQ(WithBoundSpaceId(root, "   "), root);
  EXPECT_EQ(WithBoundSpaceId(nullptr, "s"), nullptr);
  EXPECT_EQ(BoundSpaceId(root.get()), "");
  // With nothing bound, the effective space falls back to the configured one. Once "s2" is bound
  // below, it takes precedence over "s1".
  EXPECT_EQ(EffectiveSpaceId(root.get()), "s1");

  auto bound = WithBoundSpaceId(root, "  s2\t");
  EXPECT_EQ(BoundSpaceId(bound.get()), "s2");
  // Binding "s3" wraps bound without changing it, which is why the next line still finds "s2"
  // there.
  EXPECT_EQ(BoundSpaceId(WithBoundSpaceId(bound, "s3").get()), "s3");
  EXPECT_EQ(EffectiveSpaceId(bound.get()), "s2");
  EXPECT_EQ(BoundSpaceId(nullptr), "");
}

TEST(ApiErrCodeCallback, AbsentCallbackIsANoOpAndAPresentOneIsFound) {
  // A lookup without a registered callback yields a usable object instead of null, so callers can
  // report an error without checking first.
  auto none = GetApiErrCodeCallback(Context::Background().get());
  ASSERT_NE(none, nullptr);
  none->OnError(Context::Background(), errs::New("x"));  // no effect, no crash
  EXPECT_NE(GetApiErrCodeCallback(nullptr), nullptr);

  struct Recorder : ApiErrCodeCallback {
    int calls = 0;
    void OnError(const ContextPtr&, const errs::Error&) override { ++calls; }
  };
  auto rec = std::make_shared<Recorder>();
  auto ctx = WithApiErrCode(Context::Background(), rec);
  GetApiErrCodeCallback(ctx.get())->OnError(ctx, errs::New("x"));
  EXPECT_EQ(rec->calls, 1);
}

TEST(SendOrderAndCallback, RoundTrip) {
  auto info = std::make_shared<SendOrderInfo>(SendOrderInfo{SendOrderLane::Media, true, 4, {}});
  auto ctx = WithSendOrderInfo(Context::Background(), info);
  EXPECT_EQ(GetSendOrderInfo(ctx.get()), info);
  EXPECT_EQ(GetSendOrderInfo(Context::Background().get()), nullptr);

  struct Cb {
    int n = 0;
  };
  auto cb = std::make_shared<Cb>();
  auto withCb = WithSendMessageCallback(ctx, cb);
  EXPECT_EQ(GetSendMessageCallback<Cb>(withCb.get()), cb);
  // The callback was attached to withCb, a new context around ctx, so ctx itself still has none.
  EXPECT_EQ(GetSendMessageCallback<Cb>(ctx.get()), nullptr);
}

TEST(NotifySpace, BindingBelongsToTheTaskThatMadeIt) {
  BindNotifySpace(" s1 ");
  EXPECT_EQ(NotifySpaceOfG(), "s1");
  // Neither another task nor a task started by the binder sees it.
  std::string seen = "unset";
  std::thread([&] { seen = NotifySpaceOfG(); }).join();
  EXPECT_EQ(seen, "");
  BindNotifySpace("s2");
  EXPECT_EQ(NotifySpaceOfG(), "s2");
  // A blank id neither binds nor clears, so "s2" stays. Bindings made this way replace each other
  // and do not stack: one unbind leaves nothing, although "s1" was bound before "s2".
  BindNotifySpace("   ");
  EXPECT_EQ(NotifySpaceOfG(), "s2");
  UnbindNotifySpace();
  EXPECT_EQ(NotifySpaceOfG(), "");
}

TEST(NotifySpace, GuardRestoresTheOuterBindingOnEveryWayOut) {
  {
    NotifySpaceBinding outer("a");
    {
      NotifySpaceBinding inner("b");
      EXPECT_EQ(NotifySpaceOfG(), "b");
    }
    EXPECT_EQ(NotifySpaceOfG(), "a");
    // Unwinding destroys inner before the handler is entered, so "a" is back by the time the
    // exception has been caught.
    try {
      NotifySpaceBinding inner("c");
      throw std::runtime_error("x");
    } catch (const std::exception&) {
    }
    EXPECT_EQ(NotifySpaceOfG(), "a");
    // A guard made with a blank id keeps the outer space visible. When the block ends, blank is
    // destroyed before outer, and the thread must then be unbound.
    NotifySpaceBinding blank(" ");
    EXPECT_EQ(NotifySpaceOfG(), "a");
  }
  EXPECT_EQ(NotifySpaceOfG(), "");
}

TEST(NotifySpace, TaskIdentitiesAreDistinct) {
  uint64_t mine = CurrentTaskId();
  EXPECT_EQ(mine, CurrentTaskId());
  uint64_t other = 0;
  std::thread([&] { other = CurrentTaskId(); }).join();
  EXPECT_NE(other, 0u);
  EXPECT_NE(other, mine);
}

// Executor threads outlive their tasks: a space one task leaves bound must not reach the next.
TEST(NotifySpace, ABindingLeftByATaskEndsWithIt) {
  // The long keep-alive holds the idle thread between the two runs. If it ended in between, the
  // second task would get a fresh thread and the test would show nothing about leftovers.
  executor::Executor e({.keepAlive = std::chrono::minutes(10)});
  auto run = [&](std::function<std::string()> fn) {
    std::promise<std::string> out;
    EXPECT_EQ(e.Go([&] { out.set_value(fn()); }), nullptr);
    auto f = out.get_future();
    EXPECT_EQ(f.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    // The result is set while the task is still running, so the future alone does not prove that
    // the task has ended. Waiting for one idle thread ensures that the next task can reuse it;
    // otherwise a second thread could be started.
    EXPECT_TRUE(e.WaitFor([](const executor::Stats& s) { return s.idle == 1; }, std::chrono::seconds(60)));
    return f.get();
  };
  EXPECT_EQ(run([] {
              BindNotifySpace("left-behind");
              return NotifySpaceOfG();
            }),
            "left-behind");
  EXPECT_EQ(run([] { return NotifySpaceOfG(); }), "");
  EXPECT_EQ(e.stats().started, 1u);  // both ran on the same thread
}

class CaptureHook final : public vylog::Hook {
 public:
  errs::Error Fire(const vylog::Entry& entry, std::string_view) override {
    // Each entry is copied under the lock, since a hook can be called from whichever thread is
    // logging.
    std::lock_guard lock(mu);
    entries.push_back(entry);
    return nullptr;
  }
  std::vector<vylog::Level> Levels() const override { return {}; }
  std::mutex mu;
  std::vector<vylog::Entry> entries;
};

TEST(LogFields, SignInContextCarriesAidAndOthersDoNot) {
  EXPECT_EQ(ExtractLogFieldsFromContext(nullptr), LogFields{});
  EXPECT_EQ(ExtractLogFieldsFromContext(Context::Background().get()), LogFields{});
  // A configuration alone is not enough: without a user id the result equals that of a null or an
  // empty context.
  auto noUser = WithInfo(Context::Background(), std::make_shared<GlobalConfig>());
  EXPECT_EQ(ExtractLogFieldsFromContext(noUser.get()), LogFields{});

  auto ctx = WithOperationID(WithInfo(Context::Background(), SignedIn("u1")), "op-1");
  EXPECT_EQ(ExtractLogFieldsFromContext(ctx.get()), (LogFields{{"aid", "u1"}}));

  vylog::ResetToDefault();
  auto hook = std::make_shared<CaptureHook>();
  vylog::AddHook(hook);
  RegisterLogFieldsExtractor();
  vylog::Info(ctx.get(), "with user");
  vylog::Info(Context::Background().get(), "without");
  // The extractor is shared by the whole process, so it is removed here, before the assertions,
  // where an early return can no longer leave it installed.
  vylog::SetContextFieldsExtractor(nullptr);
  vylog::ResetToDefault();

  ASSERT_EQ(hook->entries.size(), 2u);
  EXPECT_EQ(hook->entries[0].fields.at("aid"), "u1");
  EXPECT_EQ(hook->entries[0].fields.at("tid"), "op-1");
  EXPECT_EQ(hook->entries[1].fields.count("aid"), 0u);
  // The token never reaches a record.
  for (auto& e : hook->entries) {
    // Dumping the value to JSON also finds a token nested inside an object or array, not just one
    // that is a plain string.
    for (auto& [k, v] : e.fields) EXPECT_EQ(v.dump().find("tok-secret"), std::string::npos) << k;
  }
}

}  // namespace
}  // namespace pc::ccontext
