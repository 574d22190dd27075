/*
 * Checks that the folder pages' calls give the same answers through the conversation engine as on
 * the database directly. FolderCalls builds a table of closure pairs, and the Outcome and Show
 * helpers turn each result into text so that unlike return types can be compared with one string
 * check. One test runs the table against the engine's store and an equally seeded twin; another
 * runs the engine side with no database and expects errors throughout. The table's order matters,
 * because its writes change what later entries and the second round read.
 */
#include "internal/conversation_msg/folder_store.h"

#include <gtest/gtest.h>

#include <functional>

#include "host_fixture.h"

namespace pc::conversation_msg::testing {
namespace {

using model_struct::LocalFolderConvPageState;
using model_struct::LocalFolderVisibleConvEntry;

// The folder pages' calls, each made once through the engine (the thirteen of the pages' store
// through that interface) and once on the store directly with the same arguments; an outcome is "ok" with the value's
// text or "err".
struct FolderCall {
  // Used only to name the call in failure messages.
  const char* method;
  // Receives both the engine and the pages' store. The first thirteen entries use the store and
  // ignore the engine; the last three do the reverse.
  std::function<std::string(Conversation&, const conversationFolderStore&, const ccontext::ContextPtr&)> viaEngine;
  // The database takes a plain context pointer, so these closures pass c.get() where the engine
  // side passes the shared pointer itself.
  std::function<std::string(db::DataBase&, const ccontext::ContextPtr&)> viaStore;
};

// Callers have to name T explicitly, since it cannot be deduced from a lambda or function passed
// for a std::function parameter. The error's text is dropped, so two failures of different kinds
// compare as equal.
template <class T>
std::string Outcome(const std::expected<T, errs::Error>& r, std::function<std::string(const T&)> show) {
  return r ? "ok " + show(*r) : "err";
}
// For calls that return no value: an Error that tests true is a failure, an empty one is success.
std::string Outcome(const errs::Error& e) { return e ? "err" : "ok"; }
// Puts every listed field in the text, so a difference in any of them fails the comparison.
// Entry("f1", "g2", 20, 0) becomes s1/f1/g2/101/20/0.
std::string ShowEntry(const LocalFolderVisibleConvEntry& e) {
  return e.SpaceId + "/" + e.FolderId + "/" + e.ConvId + "/" + std::to_string(e.ConvType) + "/" +
         std::to_string(e.OrderKey) + "/" + std::to_string(e.CalcUnreadCount);
}
// Keeps the order of the list, so two stores returning the same rows in a different order do not
// match.
std::string ShowEntries(const std::vector<LocalFolderVisibleConvEntry>& list) {
  std::string out;
  for (const auto& e : list) out += ShowEntry(e) + ";";
  return out;
}
// The word none keeps a successful search without a hit apart from err, which stands for a failed
// call.
std::string ShowFound(const std::optional<LocalFolderVisibleConvEntry>& e) { return e ? ShowEntry(*e) : "none"; }
template <class N>
std::string ShowNumber(const N& n) {
  return std::to_string(n);
}

// The space s1 and conversation type 101 are fixed here; the calls in the table pass the same two
// values, and a lookup with others would miss these rows.
LocalFolderVisibleConvEntry Entry(std::string folder, std::string conv, int64_t order, int32_t unread) {
  LocalFolderVisibleConvEntry e;
  e.SpaceId = "s1";
  e.FolderId = std::move(folder);
  e.ConvId = std::move(conv);
  e.ConvType = 101;
  e.OrderKey = order;
  e.CalcUnreadCount = unread;
  return e;
}

// The thirteen calls of the folder pages' store, in its order, and the three further ones.
std::vector<FolderCall> FolderCalls() {
  // Equal to the g2 row that Seed writes, so the calls that take an anchor start from an entry
  // that is really in the folder.
  const auto anchor = Entry("f1", "g2", 20, 0);
  // Seed does not write g9, so the first round inserts this row and the second one meets it
  // already stored.
  const auto upserted = Entry("f1", "g9", 90, 4);
  // Seed leaves f2 empty: the first replacement fills it, and the second replaces rows with the
  // same rows.
  const std::vector<LocalFolderVisibleConvEntry> replacement = {Entry("f2", "g5", 50, 1), Entry("f2", "g6", 60, 0)};
  // The table reads the page state before it saves this one. The first round therefore shows none
  // and the second shows f3/7/c-7.
  LocalFolderConvPageState state;
  state.SpaceId = "s1";
  state.FolderId = "f3";
  state.Baseline = 7;
  state.Cursor = "c-7";
  state.HasMore = true;
  auto showState = [](const std::optional<LocalFolderConvPageState>& s) {
    return s ? s->FolderId + "/" + std::to_string(s->Baseline) + "/" + s->Cursor : std::string("none");
  };
  auto showRows = [](const std::vector<LocalConversation>& rows) {
    std::string out;
    for (const auto& r : rows) out += r.ConvId + ";";
    return out;
  };
  // A std::map is walked in key order, so the text does not depend on the order in which the sums
  // were made.
  auto showSums = [](const std::map<std::string, int32_t>& m) {
    std::string out;
    for (const auto& [k, v] : m) out += k + "=" + std::to_string(v) + ";";
    return out;
  };
  // Both keys name conversations for which Seed writes a row.
  const std::vector<LocalConvKey> keys = {{"g1", 101}, {"g3", 101}};
  // Keep the order of these entries in mind when adding one. Folder f1 starts with seven rows, the
  // delete calls aim at g3 and g4, and the upsert near the end adds g9, so reads placed before and
  // after them meet different contents. The closures capture the locals above by value, because
  // they run after this function has returned.
  return {
      {"CountFolderConvRelationsLaterThanOnLock",
       [=](Conversation&, const conversationFolderStore& e, auto& c) {
         return Outcome<int64_t>(e.CountFolderConvRelationsLaterThanOnLock(c, "f1", anchor), ShowNumber<int64_t>);
       },
       [=](db::DataBase& d, auto& c) {
         return Outcome<int64_t>(d.CountFolderConvRelationsLaterThanOnLock(c.get(), "f1", anchor), ShowNumber<int64_t>);
       }},
      {"CountFolderConvRelationsOnLock",
       [](Conversation&, const conversationFolderStore& e, auto& c) {
         return Outcome<int64_t>(e.CountFolderConvRelationsOnLock(c, "f1"), ShowNumber<int64_t>);
       },
       [](db::DataBase& d, auto& c) {
         return Outcome<int64_t>(d.CountFolderConvRelationsOnLock(c.get(), "f1"), ShowNumber<int64_t>);
       }},
      {"DeleteFolderConvRelationOnLock",
       [](Conversation&, const conversationFolderStore& e, auto& c) {
         return Outcome(e.DeleteFolderConvRelationOnLock(c, "f1", "g3", 101));
       },
       [](db::DataBase& d, auto& c) { return Outcome(d.DeleteFolderConvRelationOnLock(c.get(), "f1", "g3", 101)); }},
      {"DeleteFolderConvRelationsByConvOnLock",
       [](Conversation&, const conversationFolderStore& e, auto& c) {
         return Outcome(e.DeleteFolderConvRelationsByConvOnLock(c, "g4", 101));
       },
       [](db::DataBase& d, auto& c) { return Outcome(d.DeleteFolderConvRelationsByConvOnLock(c.get(), "g4", 101)); }},
      {"FindFolderConvRelationOnLock",
       [](Conversation&, const conversationFolderStore& e, auto& c) {
         return Outcome<std::optional<LocalFolderVisibleConvEntry>>(e.FindFolderConvRelationOnLock(c, "f1", "g2", 101),
                                                                    ShowFound);
       },
       [](db::DataBase& d, auto& c) {
         return Outcome<std::optional<LocalFolderVisibleConvEntry>>(
             d.FindFolderConvRelationOnLock(c.get(), "f1", "g2", 101), ShowFound);
       }},
      {"FindFolderConvRelationTailOnLock",
       [](Conversation&, const conversationFolderStore& e, auto& c) {
         return Outcome<std::optional<LocalFolderVisibleConvEntry>>(e.FindFolderConvRelationTailOnLock(c, "f1"),
                                                                    ShowFound);
       },
       [](db::DataBase& d, auto& c) {
         return Outcome<std::optional<LocalFolderVisibleConvEntry>>(d.FindFolderConvRelationTailOnLock(c.get(), "f1"),
                                                                    ShowFound);
       }},
      {"GetFolderConvUnreadCountOnLock",
       [](Conversation&, const conversationFolderStore& e, auto& c) {
         return Outcome<int32_t>(e.GetFolderConvUnreadCountOnLock(c, "f1"), ShowNumber<int32_t>);
       },
       [](db::DataBase& d, auto& c) {
         return Outcome<int32_t>(d.GetFolderConvUnreadCountOnLock(c.get(), "f1"), ShowNumber<int32_t>);
       }},
      {"GetLocalConversations",
       [=](Conversation&, const conversationFolderStore& e, auto& c) {
         return Outcome<std::vector<LocalConversation>>(e.GetLocalConversations(c, keys), showRows);
       },
       [=](db::DataBase& d, auto& c) {
         // The one pair whose two sides have different names: GetLocalConversations on the pages'
         // store is matched with GetConversationsByKeysOnLock on the database.
         return Outcome<std::vector<LocalConversation>>(d.GetConversationsByKeysOnLock(c.get(), keys), showRows);
       }},
      {"HasFolderConvPageStoreOnLock",
       [](Conversation&, const conversationFolderStore& e, auto& c) {
         return Outcome<bool>(e.HasFolderConvPageStoreOnLock(c, "s1", "f1"),
                              [](bool b) { return std::string(b ? "yes" : "no"); });
       },
       [](db::DataBase& d, auto& c) {
         return Outcome<bool>(d.HasFolderConvPageStoreOnLock(c.get(), "s1", "f1"),
                              [](bool b) { return std::string(b ? "yes" : "no"); });
       }},
      {"ListFolderConvRelationsLaterThanOnLock",
       [=](Conversation&, const conversationFolderStore& e, auto& c) {
         // A limit of 10 is more than the folder holds, so this list is bounded by the anchor and
         // not by the limit.
         return Outcome<std::vector<LocalFolderVisibleConvEntry>>(
             e.ListFolderConvRelationsLaterThanOnLock(c, "f1", anchor, 10), ShowEntries);
       },
       [=](db::DataBase& d, auto& c) {
         return Outcome<std::vector<LocalFolderVisibleConvEntry>>(
             d.ListFolderConvRelationsLaterThanOnLock(c.get(), "f1", anchor, 10), ShowEntries);
       }},
      {"ListFolderConvRelationsOnLock",
       [](Conversation&, const conversationFolderStore& e, auto& c) {
         // The limit of 2 is below the number of rows in f1, so both sides must agree on the order
         // as well as on which rows are cut.
         return Outcome<std::vector<LocalFolderVisibleConvEntry>>(e.ListFolderConvRelationsOnLock(c, "f1", 2),
                                                                  ShowEntries);
       },
       [](db::DataBase& d, auto& c) {
         return Outcome<std::vector<LocalFolderVisibleConvEntry>>(d.ListFolderConvRelationsOnLock(c.get(), "f1", 2),
                                                                  ShowEntries);
       }},
      {"ReplaceFolderConvRelationsOnLock",
       [=](Conversation&, const conversationFolderStore& e, auto& c) {
         return Outcome(e.ReplaceFolderConvRelationsOnLock(c, "f2", replacement));
       },
       [=](db::DataBase& d, auto& c) {
         return Outcome(d.ReplaceFolderConvRelationsOnLock(c.get(), "f2", replacement));
       }},
      {"UpsertFolderConvRelationOnLock",
       [=](Conversation&, const conversationFolderStore& e, auto& c) {
         return Outcome(e.UpsertFolderConvRelationOnLock(c, upserted));
       },
       [=](db::DataBase& d, auto& c) { return Outcome(d.UpsertFolderConvRelationOnLock(c.get(), upserted)); }},
      {"GetFolderConvPageStateOnLock",
       [=](Conversation& e, const conversationFolderStore&, auto& c) {
         // From here on the engine itself is called, and the pages' store argument stays unused.
         return Outcome<std::optional<LocalFolderConvPageState>>(e.GetFolderConvPageStateOnLock(c, "s1", "f3"),
                                                                 showState);
       },
       [=](db::DataBase& d, auto& c) {
         return Outcome<std::optional<LocalFolderConvPageState>>(d.GetFolderConvPageStateOnLock(c.get(), "s1", "f3"),
                                                                 showState);
       }},
      {"SaveFolderConvPageStateOnLock",
       [=](Conversation& e, const conversationFolderStore&, auto& c) {
         return Outcome(e.SaveFolderConvPageStateOnLock(c, state));
       },
       [=](db::DataBase& d, auto& c) { return Outcome(d.SaveFolderConvPageStateOnLock(c.get(), state)); }},
      {"SumCountableUnreadBySpace",
       [=](Conversation& e, const conversationFolderStore&, auto& c) {
         return Outcome<std::map<std::string, int32_t>>(e.SumCountableUnreadBySpace(c), showSums);
       },
       [=](db::DataBase& d, auto& c) {
         return Outcome<std::map<std::string, int32_t>>(d.SumCountableUnreadBySpace(c.get()), showSums);
       }},
  };
}

class FolderStoreTest : public HostFixture {
 protected:
  // Takes the database as a parameter so that the engine's store and the twin get identical
  // contents. The ASSERT macros leave only this function, so callers wrap it in
  // ASSERT_NO_FATAL_FAILURE to stop their own test as well.
  void Seed(db::DataBase& d) {
    // The order keys are not in the order of insertion: sorted by key the rows run g7, g1, g6, g2,
    // g5, g3, g4. A list returned in insertion order would thus differ from one sorted by key.
    for (const auto& e :
         {Entry("f1", "g1", 10, 2), Entry("f1", "g2", 20, 0), Entry("f1", "g3", 30, 5), Entry("f1", "g4", 40, 1),
          Entry("f1", "g5", 25, 1), Entry("f1", "g6", 15, 3), Entry("f1", "g7", 5, 0)}) {
      ASSERT_EQ(d.UpsertFolderConvRelationOnLock(nullptr, e), nullptr);
    }
    // Only g1 to g3 get a conversation row; g4 to g7 exist as folder entries alone.
    for (const char* id : {"g1", "g2", "g3"}) {
      auto row = Row(101, id);
      row.MaxUiSeq = 3;
      row.LastMsgSendTime = 5;
      ASSERT_EQ(d.InsertConversation(nullptr, row), nullptr);
    }
  }
};

TEST_F(FolderStoreTest, EveryCallWithoutADatabaseIsNotReady) {
  // Only the engine loses its database. The fixture still holds the store, which is how the end of
  // the test can look into it.
  engine->SetDataBase(nullptr);
  LocalFolderVisibleConvEntry entry = Entry("f1", "g1", 1, 0);
  // The initialiser makes all sixteen calls while the engine has no database and keeps each error
  // beside its method name.
  const struct {
    const char* method;
    errs::Error err;
  } calls[] = {
      {"CountFolderConvRelationsLaterThanOnLock",
       engine->CountFolderConvRelationsLaterThanOnLock(Ctx(), "f1", entry).error()},
      {"CountFolderConvRelationsOnLock", engine->CountFolderConvRelationsOnLock(Ctx(), "f1").error()},
      {"DeleteFolderConvRelationOnLock", engine->DeleteFolderConvRelationOnLock(Ctx(), "f1", "g1", 101)},
      {"DeleteFolderConvRelationsByConvOnLock", engine->DeleteFolderConvRelationsByConvOnLock(Ctx(), "g1", 101)},
      {"FindFolderConvRelationOnLock", engine->FindFolderConvRelationOnLock(Ctx(), "f1", "g1", 101).error()},
      {"FindFolderConvRelationTailOnLock", engine->FindFolderConvRelationTailOnLock(Ctx(), "f1").error()},
      {"GetFolderConvUnreadCountOnLock", engine->GetFolderConvUnreadCountOnLock(Ctx(), "f1").error()},
      {"GetLocalConversations", engine->GetLocalConversations(Ctx(), {{"g1", 101}}).error()},
      {"HasFolderConvPageStoreOnLock", engine->HasFolderConvPageStoreOnLock(Ctx(), "s1", "f1").error()},
      {"ListFolderConvRelationsLaterThanOnLock",
       engine->ListFolderConvRelationsLaterThanOnLock(Ctx(), "f1", entry, 5).error()},
      {"ListFolderConvRelationsOnLock", engine->ListFolderConvRelationsOnLock(Ctx(), "f1", 5).error()},
      {"ReplaceFolderConvRelationsOnLock", engine->ReplaceFolderConvRelationsOnLock(Ctx(), "f1", {entry})},
      {"UpsertFolderConvRelationOnLock", engine->UpsertFolderConvRelationOnLock(Ctx(), entry)},
      {"GetFolderConvPageStateOnLock", engine->GetFolderConvPageStateOnLock(Ctx(), "s1", "f1").error()},
      {"SaveFolderConvPageStateOnLock", engine->SaveFolderConvPageStateOnLock(Ctx(), {})},
      {"SumCountableUnreadBySpace", engine->SumCountableUnreadBySpace(Ctx()).error()},
  };
  for (const auto& c : calls) {
    // Both the code and the wording are pinned, so a call that fails for another reason does not
    // pass.
    EXPECT_EQ(Code(c.err), 10006) << c.method;
    EXPECT_TRUE(Says(c.err, "database not ready")) << c.method << ": " << errs::Text(c.err);
  }
  // The pages' store over that engine, or over none at all, answers the same.
  for (auto engineOrNone : {engine, std::shared_ptr<Conversation>()}) {
    // With the null pointer this builds a pages' store that has no engine behind it; its calls
    // must answer with an error too.
    auto pagesStore = NewConversationFolderStore(engineOrNone);
    for (const auto& call : FolderCalls()) {
      // A reference cannot be null, so without an engine the fixture's own one, still lacking a
      // database, fills that parameter. Only the three entries that call the engine directly make
      // use of it.
      EXPECT_EQ(call.viaEngine(engineOrNone ? *engineOrNone : *engine, *pagesStore, Ctx()), "err") << call.method;
    }
  }
  // Nothing reached the store.
  auto tail = store->FindFolderConvRelationTailOnLock(nullptr, "f1");
  // The call itself must succeed and the optional inside it be empty: the upsert and replace calls
  // above named f1 and would have left a row there.
  ASSERT_TRUE(tail);
  EXPECT_FALSE(*tail);
}

TEST_F(FolderStoreTest, EveryCallAnswersWhatTheStoreAnswers) {
  // A second store in the same state answers the direct calls.
  const auto twinDir = dir_.string() + "_twin";
  // Clears what an interrupted earlier run may have left, since leftover rows would make the twin
  // differ from the fixture's store.
  std::filesystem::remove_all(twinDir);
  auto [twin, err] = db::NewDataBase(nullptr, "u1", twinDir, 3);
  ASSERT_EQ(err, nullptr) << errs::Text(err);
  // The twin must be in the space of the fixture's store, or calls that depend on the current
  // space could answer differently.
  twin->SetSpaceId(kSpace);
  ASSERT_NO_FATAL_FAILURE(Seed(*store));
  ASSERT_NO_FATAL_FAILURE(Seed(*twin));

  auto pagesStore = NewConversationFolderStore(engine);
  // Twice: the second round reads what the first one wrote.
  for (int round = 0; round < 2; ++round) {
    for (const auto& call : FolderCalls()) {
      // Each entry runs on both sides before the next one starts, so at every comparison the two
      // stores have been through the same writes.
      const std::string viaEngine = call.viaEngine(*engine, *pagesStore, Ctx());
      const std::string direct = call.viaStore(*twin, Ctx());
      EXPECT_EQ(viaEngine, direct) << call.method << " round " << round;
      // Two failures would also compare as equal, so success is demanded separately; rfind with
      // position 0 tests only the beginning of the text.
      EXPECT_EQ(viaEngine.rfind("ok", 0), 0u) << call.method << ": " << viaEngine;
    }
  }
  // The writes left both stores alike.
  for (const char* folder : {"f1", "f2"}) {
    // The limit of 100 is far above what is left, so whole folders are compared. After both rounds
    // f1 should hold g1, g2, g5, g6, g7 and g9, and f2 should hold g5 and g6.
    auto a = store->ListFolderConvRelationsOnLock(nullptr, folder, 100);
    auto b = twin->ListFolderConvRelationsOnLock(nullptr, folder, 100);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b) << folder;
  }
  (void)twin->Close(nullptr);
  // The twin is closed first, so that its files are no longer in use when the directory goes.
  std::filesystem::remove_all(twinDir);
}

TEST_F(FolderStoreTest, AConversationOutsideTheFolderIsNoEntryAndNoError) {
  ASSERT_NO_FATAL_FAILURE(Seed(*store));
  // Seed writes no g8 in any folder. The outer result must hold a value, and the optional inside
  // it must be empty.
  auto found = engine->FindFolderConvRelationOnLock(Ctx(), "f1", "g8", 101);
  ASSERT_TRUE(found) << errs::Text(found.error());
  EXPECT_FALSE(*found);
  // Here g1 does exist, but in f1. An empty answer for f9 shows that the folder is part of the
  // lookup.
  auto inOther = engine->FindFolderConvRelationOnLock(Ctx(), "f9", "g1", 101);
  ASSERT_TRUE(inOther) << errs::Text(inOther.error());
  EXPECT_FALSE(*inOther);
}

}  // namespace
}  // namespace pc::conversation_msg::testing
