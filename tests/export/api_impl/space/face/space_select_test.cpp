// Selecting the shown space: the steps in order, the remembered space, the refusals, and two
// selections at once.
#include <gtest/gtest.h>

#include <thread>

#include "compat/kv/kv.h"
#include "export/api_impl/space/face/space_face_calls.h"
#include "export/api_impl/space/store/main_space.h"
#include "space_face_fixture.h"

namespace pc::api_impl::space_face {
namespace {

using nlohmann::json;
using core::SpaceSwitchSteps;

class SpaceSelectTest : public SpaceFaceTest {
 protected:
  // Every step of the other areas records itself in the engine's journal.
  void RecordSteps() {
    core::SetSpaceSwitchStep(&SpaceSwitchSteps::emitCurrentSpaceFace,
                             std::function<void(core::CoreInstance&, const std::string&, const core::SelfSpaceFace&)>(
                                 [this](core::CoreInstance&, const std::string& space, const core::SelfSpaceFace& f) {
                                   Note("face:" + space + ":" + f.nickname);
                                 }));
    core::SetSpaceSwitchStep(&SpaceSwitchSteps::applyPulledJoinedMemberFace,
                             std::function<bool(core::CoreInstance&, const std::string&)>(
                                 [this](core::CoreInstance&, const std::string& space) {
                                   Note("pulled:" + space);
                                   return true;
                                 }));
    core::SetSpaceSwitchStep(&SpaceSwitchSteps::reloadSelectedSpaceCaches,
                             std::function<void(core::CoreInstance&)>([this](core::CoreInstance& inst) {
                               // Asks the instance for its space at the moment of the call, so
                               // "reload:s1" also shows that the instance had already switched.
                               Note("reload:" + inst.uiSpaceId());
                             }));
    core::SetSpaceSwitchStep(&SpaceSwitchSteps::applyCachedSpaceWatermark,
                             std::function<void(core::CoreInstance&)>([this](core::CoreInstance& inst) {
                               Note("watermark:" + inst.uiSpaceId());
                             }));
  }
  // Uses the engine's own journal and mutex, so the hooks' entries and the engine's, such as
  // "engine:s1", stand in one common order.
  void Note(const std::string& what) {
    std::lock_guard lock(engine_->mu);
    engine_->journal.push_back(what);
  }
  // Empties the journal while handing it over, so each expectation sees just the steps since the
  // last take.
  std::vector<std::string> TakeJournal() {
    std::lock_guard lock(engine_->mu);
    return std::exchange(engine_->journal, {});
  }
  // The hooks are not tied to one fixture, yet they capture it or, in the last test, locals of the
  // test body. They are cleared before the base teardown so that none is left holding dead
  // references.
  void TearDown() override {
    core::SetSpaceSwitchStep(&SpaceSwitchSteps::emitCurrentSpaceFace, {});
    core::SetSpaceSwitchStep(&SpaceSwitchSteps::applyPulledJoinedMemberFace, {});
    core::SetSpaceSwitchStep(&SpaceSwitchSteps::reloadSelectedSpaceCaches, {});
    core::SetSpaceSwitchStep(&SpaceSwitchSteps::applyCachedSpaceWatermark, {});
    SpaceFaceTest::TearDown();
  }
  // Reads the store rather than the instance, so it can differ from the shown space when a
  // selection was not saved.
  static std::string Remembered() { return space_store::loadMainSpaceId("n1", "acc1"); }
};

TEST_F(SpaceSelectTest, AChangeRunsEveryStepInOrderAndTheSameSpaceOnlyEngineAndWatermark) {
  RecordSteps();
  {
    std::unique_lock lock(inst_->mu);
    // These values return in the journal: p1 and k1 as "sender:p1/k1", One as "face:s1:One".
    inst_->spaceFaces["s1"] = core::spaceSelfFace{"One", {"", "p1", "k1"}, 2};
  }
  inst_->setCurrentSpaceId(" s1 ");
  // The order is part of the contract: the engine must have the new space before the reload,
  // because the caches load from the engine's space.
  EXPECT_EQ(TakeJournal(), (std::vector<std::string>{"sender:p1/k1", "face:s1:One", "pulled:s1", "engine:s1",
                                                     "reload:s1", "watermark:s1"}));
  // Without a change the sender, face, pull and reload steps are skipped, but the engine is still
  // told and the watermark applied again.
  inst_->setCurrentSpaceId("s1");
  EXPECT_EQ(TakeJournal(), (std::vector<std::string>{"engine:s1", "watermark:s1"}));
  // A blank id means main. No face is held for it, so the sender and face entries have empty
  // parts.
  inst_->setCurrentSpaceId("  ");
  EXPECT_EQ(TakeJournal(), (std::vector<std::string>{"sender:/", "face:main:", "pulled:main", "engine:main",
                                                     "reload:main", "watermark:main"}));
}

TEST_F(SpaceSelectTest, SelectionsAreTrimmedRememberedAndRefusedWithoutASignedInSlot) {
  RecordSteps();
  struct Case {
    const char* what;
    const char* params;
    const char* want;
  };
  // The s3 row leaves main on purpose, so that "{}" has to bring the selection back to it.
  const Case cases[] = {
      {"a padded id", R"({"spaceId":"  s2  "})", R"({"ok":true,"spaceId":"s2"})"},
      {"empty parameters", "", R"({"ok":true,"spaceId":"main"})"},
      {"another space first", R"({"spaceId":"s3"})", R"({"ok":true,"spaceId":"s3"})"},
      {"an object without an id", "{}", R"({"ok":true,"spaceId":"main"})"},
      {"parameters that do not decode", "{not json", R"({"ok":true,"spaceId":"main"})"},
      {"an id of the wrong type", R"({"spaceId":7})", R"({"ok":true,"spaceId":"main"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(SetSelectSpaceId(*core_, c.params, "t-sel"), c.want);
    const std::string now = json::parse(c.want)["spaceId"];
    EXPECT_EQ(inst_->uiSpaceId(), now);
    EXPECT_EQ(Remembered(), now);
  }
  // Remembered under "<node>_<account>" of "main_space".
  EXPECT_EQ(kv::GetBytes("main_space", "n1_acc1").value_or("?"), "main");
  // Saves with a blank part are dropped. A blank node trimmed and used anyway would give the key
  // "_acc1", which is checked below, and the blank space must not replace "main".
  space_store::saveMainSpaceId(" ", "acc1", "s9");
  space_store::saveMainSpaceId("n1", "acc1", "  ");
  EXPECT_FALSE(kv::GetBytes("main_space", "_acc1").has_value());
  EXPECT_EQ(Remembered(), "main");

  // Starting from s4 rather than main tells a refusal that changes nothing from a fall back to
  // main. The emptied journal would show any step the refused call ran.
  SetSelectSpaceId(*core_, R"({"spaceId":"s4"})", "t-sel");
  TakeJournal();
  {
    std::unique_lock lock(inst_->mu);
    inst_->loggedIn = false;
  }
  EXPECT_EQ(SetSelectSpaceId(*core_, R"({"spaceId":"s5"})", "t-sel"), R"({"ok":false})");
  EXPECT_EQ(inst_->uiSpaceId(), "s4");
  EXPECT_EQ(Remembered(), "s4");
  EXPECT_TRUE(TakeJournal().empty());

  // Being signed in is not enough: the slot needs both an account and a node that is not blank.
  auto noAccount = listener_test::MakeCore("n1", "");
  EXPECT_EQ(SetSelectSpaceId(*noAccount, R"({"spaceId":"s5"})", "t-sel"), R"({"ok":false})");
  auto noNode = listener_test::MakeCore(" ", "acc1");
  EXPECT_EQ(SetSelectSpaceId(*noNode, R"({"spaceId":"s5"})", "t-sel"), R"({"ok":false})");
  EXPECT_EQ(noNode->Inst()->uiSpaceId(), "main");
  core::Core bare(nullptr);
  EXPECT_EQ(SetSelectSpaceId(bare, "", "t-sel"), R"({"ok":false})");
}

TEST_F(SpaceSelectTest, ASlotSpaceTakesTheRememberedOneWhenBlankAndRemembersAGivenOne) {
  RecordSteps();
  space_store::saveMainSpaceId("n1", "acc1", "s7");
  inst_->applySlotSpace("  ", true);
  EXPECT_EQ(inst_->uiSpaceId(), "s7");
  // With false the given space is applied but not saved, so the store still holds s7; the next
  // call passes true and saves s9.
  inst_->applySlotSpace(" s8 ", false);
  EXPECT_EQ(Remembered(), "s7");
  inst_->applySlotSpace("s9", true);
  EXPECT_EQ(Remembered(), "s9");
  EXPECT_EQ(inst_->uiSpaceId(), "s9");
}

// Two selections at once, many times: each selection runs whole, so the face last told to the
// host, the space the caches were last reloaded in, what the engine last got, the shown space and
// the remembered one are all the same space.
TEST_F(SpaceSelectTest, ConcurrentSelectionsEndOnOneSpaceEverywhere) {
  // Guards the two texts below, which the hooks write from both selecting threads.
  std::mutex mu;
  std::string faceOf, reloadedIn;
  core::SetSpaceSwitchStep(&SpaceSwitchSteps::emitCurrentSpaceFace,
                           std::function<void(core::CoreInstance&, const std::string&, const core::SelfSpaceFace&)>(
                               [&](core::CoreInstance&, const std::string& space, const core::SelfSpaceFace&) {
                                 std::this_thread::yield();  // room for the other selection to run in between
                                 std::lock_guard lock(mu);
                                 faceOf = space;
                               }));
  core::SetSpaceSwitchStep(&SpaceSwitchSteps::reloadSelectedSpaceCaches,
                           std::function<void(core::CoreInstance&)>([&](core::CoreInstance&) {
                             std::this_thread::yield();
                             std::lock_guard lock(mu);
                             // Taken from the engine, not from the instance: if the other
                             // selection reached the engine between this one's engine and reload
                             // steps, the two ids would differ here.
                             reloadedIn = engine_->lastSpace;  // the caches load from the engine's space
                           }));
  int mixed = 0;
  // Whether the selections overlap is left to the scheduler, so one round proves little. Either
  // may finish last, so the checks ask for agreement and not for a particular winner.
  for (int round = 0; round < 300; ++round) {
    std::thread a([&] { SetSelectSpaceId(*core_, R"({"spaceId":"sa"})", "t-a"); });
    std::thread b([&] { SetSelectSpaceId(*core_, R"({"spaceId":"sb"})", "t-b"); });
    // Both threads must have ended before the state is read, or a selection still under way would
    // look like a mixed one.
    a.join();
    b.join();
    const std::string shown = inst_->uiSpaceId();
    std::lock_guard lock(mu);
    const bool whole = engine_->lastSpace == shown && reloadedIn == shown && faceOf == shown && Remembered() == shown;
    if (!whole) {
      ADD_FAILURE() << "round " << round << " shown=" << shown << " engine=" << engine_->lastSpace
                    << " reloaded=" << reloadedIn << " face=" << faceOf << " remembered=" << Remembered();
      // Stops at the fourth mixed round, which keeps a broken build from printing hundreds of
      // failures.
      if (++mixed > 3) break;
    }
    faceOf.clear();
    reloadedIn.clear();
    // Engine and instance both go back to main, so both selections of the next round are real
    // changes that run the face and reload steps, and no value from this round can pass for a new
    // one.
    engine_->lastSpace = "main";
    std::unique_lock reset(inst_->mu);
    inst_->spaceId = "main";
  }
}

}  // namespace
}  // namespace pc::api_impl::space_face
