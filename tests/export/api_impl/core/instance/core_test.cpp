/*
 * Checks the core and its instance: how NewCore settles data directory and space, how listeners
 * spread between cores, and which fields and levels the log lines carry. The tests that build
 * cores use the shared environment, which records log entries and the engines made. State that a
 * sign-in would normally fill is written straight into the instance under its lock. The deferred
 * log tests also watch which thread makes a record's text.
 */
#include <atomic>
#include <functional>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "compat/platform/env.h"
#include "engine_fake.h"
#include "export/api_impl/core/instance/core.h"
#include "export/api_impl/core/manager/core_manager.h"
#include "export/api_impl/space/store/main_space.h"

namespace pc::api_impl::core {
namespace {

using pc::testing::CoreEnvTest;

// Gives a distinct non-null listener for comparing pointers. The object behind it is just an int
// kept alive by the shared owner, so no listener method may be called through it.
std::shared_ptr<api_intf::IntfListener> FakeListener() {
  auto owner = std::make_shared<int>(0);
  return std::shared_ptr<api_intf::IntfListener>(owner, reinterpret_cast<api_intf::IntfListener*>(owner.get()));
}

// Values are passed on unchanged, so blanks around an account or space reach NewCore and test its
// trimming.
CoreCfgPtr Cfg(std::string node, std::string account, std::string space = "") {
  auto c = std::make_shared<CoreCfg>();
  c->selectNodeId = std::move(node);
  c->selectAccountId = std::move(account);
  c->selectSpaceId = std::move(space);
  return c;
}

TEST(CoreInstanceID, EightLowerHexDigitsOfTheLow32Bits) {
  // 4660 is 0x1234 and is padded to eight digits. In the next value the leading 1 lies above the
  // low 32 bits and is cut off.
  EXPECT_EQ(formatCoreInstanceID(4660), "00001234");
  EXPECT_EQ(formatCoreInstanceID(0x1'abcdef01ULL), "abcdef01");
  const std::string id = genCoreInstanceID();
  ASSERT_EQ(id.size(), 8u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(KvFieldsToLogFormat, PairsBecomeKeyEqualsVerbAndALoneKeyIsDropped) {
  struct Case {
    LogArgs pairs;
    std::string format;
    size_t args;
  } cases[] = {
      {{}, "m", 0},
      {{"a", 1, "b"}, "m a=%v", 1},
      {{"a", 1, "b", "x"}, "m a=%v b=%v", 2},
      {{7, true}, "m 7=%v", 1},
  };
  for (const auto& c : cases) {
    auto [fmt, args] = kvFieldsToLogFormat("m", c.pairs);
    EXPECT_EQ(fmt, c.format);
    EXPECT_EQ(args.size(), c.args);
  }
  // The counts above do not show which value was kept. This confirms that it is the value 1 of
  // "a", not the lone key "b".
  auto [fmt, args] = kvFieldsToLogFormat("m", {"a", 1, "b"});
  ASSERT_EQ(args.size(), 1u);
  EXPECT_EQ(args[0].i(), 1);
}

TEST(CoreDiag, NoInstanceGivesOnlyOperationAndCoreInst) {
  // Without an instance the extra text is left out, so the format holds two verbs and the instance
  // is written as "nil".
  auto fields = coreInstanceDiagFields(nullptr, "t1", "activeKey= coreCount=0");
  auto [fmt, args] = kvFieldsToLogFormat("diag", fields);
  EXPECT_EQ(fmt, "diag operationID=%v coreInst=%v");
  ASSERT_EQ(args.size(), 2u);
  EXPECT_EQ(args[1].s(), "nil");
}

TEST_F(CoreEnvTest, NewCoreDataDirectoryAndSpace) {
  // An account of blanks counts as none: no data directory is chosen and the space is main.
  auto blank = NewCore(Cfg("n1", "   "));
  EXPECT_EQ(blank->Inst()->dbPath, "");
  EXPECT_EQ(blank->Inst()->uiSpaceId(), "main");

  // The space is trimmed, used at once and also remembered for this node and account, which the
  // next core relies on.
  auto withSpace = NewCore(Cfg("n1", "acc", " s7 "));
  EXPECT_NE(withSpace->Inst()->dbPath.find("parlova_acc"), std::string::npos);
  EXPECT_EQ(withSpace->Inst()->uiSpaceId(), "s7");
  EXPECT_EQ(space_store::loadMainSpaceId("n1", "acc"), "s7");

  // Without a space: the remembered one, and nothing is written.
  auto remembered = NewCore(Cfg("n1", "acc"));
  EXPECT_EQ(remembered->Inst()->uiSpaceId(), "s7");
  auto none = NewCore(nullptr);
  EXPECT_EQ(none->Inst()->uiSpaceId(), "main");
  EXPECT_EQ(none->Inst()->dbPath, "");

  // The engine is fresh (signed out) and was handed the space.
  auto* engine = pc::testing::Script().made.back().get();
  EXPECT_EQ(engine->GetLoginStatus(nullptr), engine::LoginStatus::LoggedOut);
  EXPECT_EQ(engine->lastSpace, "main");
}

TEST_F(CoreEnvTest, PointerTextsAreUniqueLowerHexWithoutLeadingZeros) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    auto c = NewCore(nullptr);
    const std::string& p = c->PtrText();
    ASSERT_TRUE(p.starts_with("0x")) << p;
    EXPECT_NE(p[2], '0');
    EXPECT_EQ(p.find_first_not_of("0123456789abcdef", 2), std::string::npos);
    // Each core goes out of scope at the end of its round, so its memory may be used again. The
    // text must still be new, or an old handle could name a later core.
    EXPECT_TRUE(seen.insert(p).second) << "reused " << p;
  }
  EXPECT_EQ(NewCore(nullptr)->CheckOpenMoreSync("anything", "t"), "false");
}

TEST_F(CoreEnvTest, SetListenerFansOutRemoveListenerIsLocal) {
  core_manager::InstallActiveCoreSource();
  ASSERT_NE(core_manager::InitCoreFromInitJSON(R"({"loadType":3})"), nullptr);
  auto first = core_manager::GetActiveCore();
  pc::testing::SaveSignIn("n1", "a", true);
  ASSERT_NE(core_manager::InitCoreFromInitJSON(R"({"loadType":2,"selectNodeId":"n1","selectAccountId":"a"})"),
            nullptr);
  auto second = core_manager::GetActiveCore();
  // Spreading a listener needs two separate cores held by the manager; with one core the checks
  // below would prove nothing.
  ASSERT_NE(first, second);

  auto l = FakeListener();
  second->SetListener(l);
  EXPECT_EQ(second->Inst()->Listener(), l);
  EXPECT_EQ(first->Inst()->Listener(), l);

  second->RemoveListener();
  EXPECT_EQ(second->Inst()->Listener(), nullptr);
  EXPECT_EQ(first->Inst()->Listener(), l);

  // Setting nullptr goes through SetListener, whereas the removal above left the other core's
  // listener alone.
  first->SetListener(nullptr);
  EXPECT_EQ(first->Inst()->Listener(), nullptr);
}

TEST_F(CoreEnvTest, FullAndSimpleLinesCarryTheirFields) {
  auto c = NewCore(Cfg("node-9", "acc-1"));
  auto& inst = *c->Inst();
  {
    // The number in a full line comes from the account cache, the name from the face of the
    // current space, here main. Both are filled by hand because no sign-in runs.
    std::unique_lock lock(inst.mu);
    inst.accountCacheValue = accountCache{{"acc-1", "no-1", "e@x"}, false, 0};
    inst.spaceFaces["main"].nickname = "Nick";
  }
  inst.LogR("t-full", "mod1", "full %v", 1);
  inst.LogI("t-simple", "mod2", "simple %v", 2);

  auto full = EntriesWith("full 1");
  ASSERT_EQ(full.size(), 1u);
  const auto& f = full[0].fields;
  EXPECT_EQ(f.at("lyr"), "0");
  EXPECT_EQ(f.at("tid"), "t-full");
  EXPECT_EQ(f.at("aid"), "acc-1");
  EXPECT_EQ(f.at("ano"), "no-1");
  EXPECT_EQ(f.at("anm"), "Nick");
  EXPECT_EQ(f.at("mod"), "mod1");
  EXPECT_EQ(f.at("cid"), inst.coreID);
  EXPECT_EQ(f.at("nid"), "node-9");

  auto simple = EntriesWith("simple 2");
  ASSERT_EQ(simple.size(), 1u);
  const auto& s = simple[0].fields;
  EXPECT_EQ(s.at("tid"), "t-simple");
  EXPECT_EQ(s.at("aid"), "acc-1");
  EXPECT_EQ(s.at("mod"), "mod2");
  // The simple line must lack these keys altogether; an empty value would fail as well.
  for (const char* absent : {"lyr", "ano", "anm", "cid", "nid"}) EXPECT_FALSE(s.contains(absent)) << absent;

  // A full line without a node has no nid.
  auto nodeless = NewCore(nullptr);
  nodeless->Inst()->LogR("t", "m", "nodeless");
  auto n = EntriesWith("nodeless");
  ASSERT_EQ(n.size(), 1u);
  EXPECT_FALSE(n[0].fields.contains("nid"));
  EXPECT_TRUE(n[0].fields.contains("cid"));
}

TEST_F(CoreEnvTest, LogEOrWDowngradesWithoutAccountAndAddsTheStack) {
  auto anon = NewCore(nullptr);
  anon->Inst()->LogEOrW("t", "m", "boom %v", 5);
  auto w = EntriesWith("boom 5");
  // Without an account the error is written as a warning with a prefix, yet it keeps the stack
  // text. With accountID set, the second half shows the level staying at error and no prefix.
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].level, vylog::Level::Warn);
  EXPECT_TRUE(w[0].Message.starts_with("err2warn- boom 5")) << w[0].Message;
  EXPECT_NE(w[0].Message.find("\n堆栈信息：\n"), std::string::npos);

  auto named = NewCore(Cfg("n", "acc"));
  {
    std::unique_lock lock(named->Inst()->mu);
    named->Inst()->accountID = "acc";
  }
  named->Inst()->LogEOrW("t", "m", "bang");
  auto e = EntriesWith("bang");
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].level, vylog::Level::Error);
  EXPECT_FALSE(e[0].Message.starts_with("err2warn-"));
}

// A boundary record whose text is made on the log worker reads exactly as one made at the call.
TEST_F(CoreEnvTest, DeferredBoundaryRecordsMatchImmediateOnesAndAreMadeOnTheLogWorker) {
  auto c = NewCore(Cfg("node-9", "acc-1"));
  {
    std::unique_lock lock(c->Inst()->mu);
    c->Inst()->accountCacheValue = accountCache{{"acc-1", "no-1", "e@x"}, false, 0};
  }
  const auto caller = std::this_thread::get_id();
  // Atomic because the text may be made on the log worker while this thread goes on.
  std::atomic<int> madeOnCaller{0};
  for (auto level : {vylog::Level::Trace, vylog::Level::Debug, vylog::Level::Info, vylog::Level::Warn,
                     vylog::Level::Error}) {
    const std::string text = "record " + std::to_string(static_cast<int>(level));
    ASSERT_TRUE(c->WriteInstanceLog(level, "t-now", text));
    // The text is copied into the function, as it may run later on another thread; the counter is
    // shared by reference and outlives the loop.
    std::function<std::string()> make = [&, text] {
      if (std::this_thread::get_id() == caller) ++madeOnCaller;
      return text;
    };
    ASSERT_TRUE(c->WriteInstanceLogDeferred(level, "t-now", make));
    auto both = EntriesWith(text);
    // The same text is written once immediately and once deferred, so both lines match the search
    // and can be compared field by field.
    ASSERT_EQ(both.size(), 2u) << text;
    EXPECT_EQ(both[0].level, both[1].level) << text;
    EXPECT_EQ(both[0].fields, both[1].fields) << text;
    if (level == vylog::Level::Error) {
      // Error records carry the caller's stack, so they are made at the call.
      EXPECT_TRUE(both[1].Message.starts_with(text + "\n堆栈信息：\n")) << both[1].Message;
    } else {
      EXPECT_EQ(both[0].Message, both[1].Message) << text;
    }
  }
  // Five levels are written deferred. Trace to warn are made on the worker and add nothing here,
  // which leaves 1.
  EXPECT_EQ(madeOnCaller.load(), 1);  // only the error record
}

TEST_F(CoreEnvTest, NothingIsMadeForARecordThatWillNotBeWritten) {
  // Raises the level to warn for this test and passes the recording hook again, so that written
  // entries are still seen.
  vylog::Init(vylog::Level::Warn, "ParlovaCore", nullptr, {hook_});
  auto c = NewCore(Cfg("node-9", "acc-1"));
  std::atomic<int> made{0};
  for (auto level : {vylog::Level::Trace, vylog::Level::Debug, vylog::Level::Info, vylog::Level::Warn}) {
    std::function<std::string()> make = [&] {
      ++made;
      return std::string("made");
    };
    c->WriteInstanceLogDeferred(level, "t", make);
  }
  // The entry is looked up before the counter is read, so the text has been made by then. Trace,
  // debug and info are dropped without calling make, so both numbers are 1 out of four calls.
  EXPECT_EQ(EntriesWith("made").size(), 1u);
  EXPECT_EQ(made.load(), 1);  // the warn record alone
}

TEST_F(CoreEnvTest, EmptyModuleNamesTheCallSite) {
  auto c = NewCore(nullptr);
  // With an empty module the name is taken from the calling function, so the expected values
  // depend on the namespace this test is in.
  c->Inst()->LogI("t", "", "where am i");
  auto e = EntriesWith("where am i");
  ASSERT_EQ(e.size(), 1u);
  // "api_impl.core.(anonymous...)" splits into the module and "piece- " prefixes of the message.
  EXPECT_EQ(e[0].fields.at("mod"), "api_impl");
  EXPECT_NE(e[0].Message.find("core- "), std::string::npos) << e[0].Message;
}

}  // namespace
}  // namespace pc::api_impl::core
