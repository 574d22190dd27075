// The library as a host sees it: loaded with dlopen, called by name, every text freed by the host.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdio>
#include <fstream>
#include <set>

#include "hostsim.h"

namespace pc::hostsim {
namespace {

// The corePtr that every WithCore context carries. A context with 0x1 is refused there as
// CORE_PTR_STALE, so this text has to match the core that the test library activates on load.
constexpr const char* kTestCorePtr = "0x7e57c0de";

// Keeps only lines that begin in the first column with one of the four macro names, and takes the
// text from the bracket up to the first comma. For a line starting "PC_ASYNC(MsgSend," the name
// starts at 9 and the comma sits at 16, which gives the 7 characters of MsgSend. A catalogue that
// cannot be opened gives an empty set, which the caller's count check reports.
std::set<std::string> CatalogueExports() {
  std::ifstream in(PC_EXPORT_CATALOGUE);
  std::set<std::string> names;
  for (std::string line; std::getline(in, line);) {
    for (const char* kind : {"PC_ASYNC(", "PC_SIGNIN(", "PC_SYNC(", "PC_OWN("}) {
      if (line.starts_with(kind)) {
        auto start = std::string_view(kind).size();
        names.insert(line.substr(start, line.find(',') - start));
      }
    }
  }
  return names;
}

// Every host-boundary test relies on the sanitizer's allocator, which the build links into the
// host-boundary programs: without it a text freed twice or with the wrong function would pass
// unnoticed.
TEST(BoundaryChecks, RunUnderTheCheckingAllocator) {
  // Searches the whole process rather than one library, because the runtime belongs to the test
  // program.
  EXPECT_NE(dlsym(RTLD_DEFAULT, "__asan_init"), nullptr)
      << "the host-boundary programs link the AddressSanitizer runtime";
}

// The shared library with no core yet, as right after loading.
class FreshLibrary : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { lib = new Library(); }
  static void TearDownTestSuite() { delete lib; }
  static Library* lib;
};
Library* FreshLibrary::lib = nullptr;

TEST_F(FreshLibrary, ExportsExactlyTheCatalogue) {
  auto names = CatalogueExports();
  // The fixed count stops an unread catalogue from passing the loop below without a single check,
  // and notices an export dropped from catalogue and library together. Adding or removing an
  // export means changing this number.
  ASSERT_EQ(names.size(), 441u);
  for (const auto& n : names) EXPECT_NE(lib->Symbol(n), nullptr) << n;
  EXPECT_EQ(lib->Symbol("callCb"), nullptr);
  EXPECT_EQ(lib->Symbol("runAsyncCoreMethod"), nullptr);

  // Looking names up can only show that expected ones exist; listing the dynamic symbol table also
  // finds extra ones. --defined-only leaves out symbols the library merely imports. If nm itself
  // fails, its output is empty and the set comparison below fails.
  FILE* nm = popen(("nm -D --defined-only " + DefaultLibraryPath() + " 2>/dev/null").c_str(), "r");
  ASSERT_NE(nm, nullptr);
  std::set<std::string> defined;
  char line[4096];
  while (fgets(line, sizeof line, nm)) {
    std::string s(line);
    auto last = s.find_last_of(' ');
    // The name is the last field of the line, and the 2 takes off both the space and the newline.
    // For "T MsgSend\n" the last space is at 1 and the size is 10, so 10 - 1 - 2 = 7 characters
    // are kept.
    defined.insert(s.substr(last + 1, s.size() - last - 2));
  }
  pclose(nm);
  EXPECT_EQ(defined, names);
}

// The context here is well formed, so the refusal is about the absent core alone. The returned
// text is the same as for a success: a host learns of the failure only from its callback.
TEST_F(FreshLibrary, RunnerCallsBeforeAnyCoreAnswerCoreNotInit) {
  auto r = lib->CallAsync("MsgSend", "{}", R"({"corePtr":"0x1","tId":"t1"})");
  EXPECT_EQ(r.returned, "method run end");
  EXPECT_EQ(r.only().text, R"({"code":-1,"strCode":"CORE_NOT_INIT","message":"core not initialized","data":""})");
  EXPECT_EQ(r.only().thread, r.callingThread);  // an immediate refusal comes on the calling thread
}

// The context is judged before the core: this library has no core either, yet each bad context
// gets its own error instead of CORE_NOT_INIT. An absent, empty or null pointer text counts as
// missing, while text that is not JSON counts as invalid.
TEST_F(FreshLibrary, ContextErrorsOfEveryShape) {
  struct Case {
    const char* ctx;
    const char* strCode;
    const char* message;
  } cases[] = {
      {"", "CORE_PTR_MISSING", "core ptr missing"},
      {nullptr, "CORE_PTR_MISSING", "core ptr missing"},
      {R"({"corePtr":""})", "CORE_PTR_MISSING", "core ptr missing"},
      {"{", "CTX_INVALID", "ctx invalid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ctx ? c.ctx : "(null)");
    auto async = lib->CallAsync("MsgSend", nullptr, c.ctx);
    EXPECT_EQ(async.returned, "method run end");
    EXPECT_EQ(async.only().code(), -1);
    EXPECT_EQ(async.only().strCode(), c.strCode);
    EXPECT_EQ(async.only().message(), c.message);
    EXPECT_EQ(async.only().data(), "");

    // Sign-in exports return their own name followed by "Done" instead of the runner's fixed text,
    // but deliver the same error envelope.
    auto signin = lib->CallAsync("AuthLoginByPassword", "{}", c.ctx);
    EXPECT_EQ(signin.returned, "AuthLoginByPassword Done");
    EXPECT_EQ(signin.only().strCode(), c.strCode);

    // A sync export has no callback, so the error envelope is its return value. It is compared as
    // parsed JSON, which leaves the key order open.
    auto sync = nlohmann::json::parse(lib->CallSync("MsgCreateTextSync", "{}", c.ctx));
    EXPECT_EQ(sync, (nlohmann::json{{"code", -1}, {"strCode", c.strCode}, {"message", c.message}, {"data", ""}}));
  }
}

TEST_F(FreshLibrary, NullCallbackStillReturns) {
  auto r = lib->CallAsync("RegisterSendOtp", "{}", R"({"corePtr":"0x1"})", /*withCallback=*/false);
  EXPECT_EQ(r.returned, "RegisterSendOtp Done");
  EXPECT_TRUE(r.envelopes.empty());
}

// The same boundary with a scripted core active from load.
class WithCore : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { lib = new Library(PC_TEST_CORE_LIBRARY_PATH); }
  static void TearDownTestSuite() { delete lib; }
  // The scripted core reads "answer" to choose its behaviour: words such as worker, twice or throw
  // select a special case, while other text, such as a3-7, comes back unchanged as the data.
  static CallResult Send(const std::string& answer, bool withCallback = true) {
    auto params = nlohmann::json{{"answer", answer}}.dump();
    return lib->CallAsync("MsgSend", params.c_str(), ctx.c_str(), withCallback);
  }
  static Library* lib;
  static inline std::string ctx = Context(kTestCorePtr, "t1");
};
Library* WithCore::lib = nullptr;

// Envelopes are compared as exact text, so key order and escaping are part of the contract. Data
// is a string even when the answer is JSON, hence the escaped quotes. Each invalid byte becomes
// U+FFFD. An answer that cannot be delivered ends as 50999, though hugeCode keeps its own message;
// http429 passes its status on as the code, and http0 turns into -1.
TEST_F(WithCore, AnswersBecomeEnvelopes) {
  struct Case {
    const char* answer;
    const char* envelope;
  } cases[] = {
      {"ok", R"({"code":0,"strCode":"","message":"","data":"ok"})"},
      {"json", R"({"code":0,"strCode":"","message":"","data":"{\"a\":1}"})"},
      {"emptyMap", R"({"code":0,"strCode":"","message":"","data":"{}"})"},
      {"emptyList", R"({"code":0,"strCode":"","message":"","data":"[]"})"},
      {"nullRecord", R"({"code":0,"strCode":"","message":"","data":"null"})"},
      {"none", R"({"code":0,"strCode":"","message":"","data":""})"},
      {"tid", R"({"code":0,"strCode":"","message":"","data":"t1"})"},
      {"badUtf8", "{\"code\":0,\"strCode\":\"\",\"message\":\"\",\"data\":\"[\\\"a\xEF\xBF\xBD\xEF\xBF\xBD\\\"]\"}"},
      {"nan", R"({"code":50999,"strCode":"err_core_unknown","message":"Unknown error","data":""})"},
      {"hugeCode", R"({"code":50999,"strCode":"err_core_unknown","message":"too wide","data":""})"},
      {"http0", R"({"code":-1,"strCode":"PLATFORM_HTTP_ERROR","message":"m","data":""})"},
      {"http429", R"({"code":429,"strCode":"SYS_BUSY","message":"busy","data":""})"},
      {"drop", R"({"code":50999,"strCode":"err_core_unknown","message":"Unknown error","data":""})"},
      {"throw", R"({"code":50999,"strCode":"err_core_unknown","message":"Unknown error","data":""})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    auto r = Send(c.answer);  // the export returns only after its callback has run
    EXPECT_EQ(r.returned, "method run end");
    ASSERT_EQ(r.envelopes.size(), 1u);
    EXPECT_EQ(r.only().text, c.envelope);
  }
}

TEST_F(WithCore, ContextWithoutTidReachesTheOperationWithAnEmptyIdentifier) {
  auto r = lib->CallAsync("MsgSend", R"({"answer":"tid"})", Context(kTestCorePtr).c_str());
  EXPECT_EQ(r.only().data(), "");
}

TEST_F(WithCore, StaleAndDefaultAnswers) {
  auto stale = lib->CallAsync("MsgSend", "{}", R"({"corePtr":"0x1"})");
  EXPECT_EQ(stale.only().strCode(), "CORE_PTR_STALE");

  // An operation nobody has built refuses at once, on the calling thread.
  auto r = lib->CallAsync("GrpQuit", "{}", ctx.c_str());
  EXPECT_EQ(r.only().text,
            R"({"code":50101,"strCode":"OMBRIX_COMPAT_NOT_IMPLEMENTED","message":"not implemented","data":""})");
  EXPECT_EQ(r.only().thread, r.callingThread);
  // The sync form of an unbuilt operation returns the very text that the async form hands to its
  // callback.
  EXPECT_EQ(lib->CallSync("KvstGetSync", "{}", ctx.c_str()), r.only().text);
  // A successful sync call returns the bare answer with no envelope around it, unlike the refusal
  // just above.
  EXPECT_EQ(lib->CallSync("MsgCreateTextSync", R"({"answer":"{\"id\":1}"})", ctx.c_str()), R"({"id":1})");
}

TEST_F(WithCore, SignInShape) {
  auto r = lib->CallAsync("AuthLoginByPassword", R"({"answer":"ok"})", ctx.c_str());
  EXPECT_EQ(r.returned, "AuthLoginByPassword Done");
  EXPECT_EQ(r.only().data(), "ok");
}

// The callback runs on the answering thread, so a host must be ready for it on a thread other than
// its own. The export still waits for it before returning.
TEST_F(WithCore, AnswerFromAnotherThreadArrivesBeforeReturn) {
  auto r = Send("worker");
  ASSERT_EQ(r.envelopes.size(), 1u);
  EXPECT_NE(r.only().thread, r.callingThread);
  EXPECT_EQ(r.only().data(), "ok");
}

// Covers an immediate answer, one from another thread, a dropped one and an exception: each has to
// release the waiting caller even though there is nobody to tell.
TEST_F(WithCore, NullCallbackPointerStillReturns) {
  for (const char* answer : {"ok", "worker", "drop", "throw"}) {
    auto r = Send(answer, /*withCallback=*/false);
    EXPECT_EQ(r.returned, "method run end") << answer;
    EXPECT_TRUE(r.envelopes.empty());
  }
}

TEST_F(WithCore, SecondAnswerNeverReachesTheHost) {
  auto r = Send("twice");
  EXPECT_EQ(r.only().data(), "first");
}

// 8 threads make 50 rounds of two calls each, 800 in all. Every first call asks for a text of its
// own, such as a3-7 for thread 3 in round 7, so an answer delivered to the wrong caller shows up
// as a mismatch. Odd rounds use the runner export and even ones the sign-in export, which mixes
// both paths.
TEST_F(WithCore, EightHostThreadsEachGetTheirOwnAnswers) {
  constexpr int kThreads = 8, kCalls = 50;
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &wrong] {
      for (int i = 0; i < kCalls; ++i) {
        auto answer = "a" + std::to_string(t) + "-" + std::to_string(i);
        auto params = nlohmann::json{{"answer", answer}}.dump();
        auto r = lib->CallAsync(i % 2 ? "MsgSend" : "AuthLoginByPassword", params.c_str(), ctx.c_str());
        if (r.envelopes.size() != 1 || r.envelopes[0].data() != answer) wrong.fetch_add(1);
        auto worker = Send("worker");
        if (worker.envelopes.size() != 1 || worker.envelopes[0].data() != "ok") wrong.fetch_add(1);
      }
    });
  }
  // All threads are joined before the count is read, since they hold a reference to it.
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace pc::hostsim
