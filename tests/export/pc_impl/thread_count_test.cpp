// Host calls at info level answered at once: their debug records are never made, and whatever the
// library does for them runs on threads it keeps, not on a thread per call.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "ParlovaCore.h"
#include "export/api_model/deal_rlt_callback.h"
#include "export/api_model/default_core.h"
#include "export/pc_impl/active_core.h"
#include "vylog/biz/biz.h"
#include "vylog/memory_hook.h"
#include "vylog/vylog.h"

namespace {
std::atomic<int> g_threadsCreated{0};
}  // namespace

// Every thread of this program starts here first.
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*),
                              void* arg) noexcept {
  using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static const auto next = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
  g_threadsCreated.fetch_add(1);
  return next(thread, attr, start, arg);
}

namespace pc::pc_impl {
namespace {

class AnswersAtOnce final : public api_intf::DefaultCore {
 public:
  void MsgSend(const std::string&, const std::string& opId, api_intf::RltCallbackPtr callback) override {
    api_model::DealRltCallback(opId, callback, std::string("ok"), nullptr);
  }
};

void Drop(void*, char* text) { std::free(text); }

TEST(ThreadCount, FiveThousandCallsAtInfoLevelStartOnlyAFewThreads) {
  const int seen = g_threadsCreated.load();
  std::thread([] {}).join();
  ASSERT_EQ(g_threadsCreated.load(), seen + 1);  // the counter sees this program's threads

  SetActiveCoreSource([] { return ActiveCore{std::make_shared<AnswersAtOnce>(), "0xab"}; });
  auto hook = std::make_shared<vylog::MemoryHook>();
  vylog::Init(vylog::Level::Info, "ParlovaCore", nullptr, {hook});
  constexpr int kCalls = 5000;
  const int before = g_threadsCreated.load();
  for (int i = 0; i < kCalls; ++i) {
    std::free(::MsgSend(R"({"convId":"c1"})", R"({"corePtr":"0xab","tId":"t"})", &Drop, nullptr));
    biz::Flush();  // whatever the call left for the log worker is done before the next call
  }
  const int started = g_threadsCreated.load() - before;
  vylog::ResetToDefault();
  SetActiveCoreSource(nullptr);
  EXPECT_LE(started, 24) << "threads started by " << kCalls << " calls";
  EXPECT_TRUE(hook->Lines().empty());
}

}  // namespace
}  // namespace pc::pc_impl
