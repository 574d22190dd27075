// The transfer sessions kept in a message's local extension, on the real account database: their
// records and rules, what a change leaves alone, and concurrent changes of one message.
#include "../../conv/active_engine/active_engine_fixture.h"

#include <thread>

#include "export/api_impl/msg/chunk_local_ex/chunk_maps.h"
#include "export/api_impl/msg/chunk_local_ex/chunk_sessions.h"
#include "export/api_impl/msg/local_ex/local_ex_store.h"
#include "pkg/ccontext/notify_space.h"
#include "tools/text/text.h"

namespace pc::api_impl::msg_chunk_local_ex {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Follows transfer sessions from plain records up to the text stored with a message. The first
// tests change records and maps in memory; the later ones save, load and clear sessions of a
// stored message and read its extension text back after each step. Uploads are kept under a local
// path and catalogs under an object id, in two separate maps of one JSON object. Loading hands out
// a copy, so a change counts only once it is saved again under the same key. Since both maps share
// one text with unrelated fields, each save has to leave everything else in it as it was.
uploadChunkPart Pending(int32_t index, std::string url = "https://up.example/p") {
  uploadChunkPart p;
  p.partIndex = index;
  p.partOffset = int64_t{5} * 1024 * 1024 * index;
  p.partSize = 100;
  p.partMd5 = "md5-" + std::to_string(index);
  p.objectKey = "key-" + std::to_string(index);
  p.uploadUrl = std::move(url);
  return p;
}

// An upload with nothing completed yet. Its localPath is fixed while tests save it under other
// keys, so a lookup depends on the key passed and not on this field.
uploadChunkLocal Session(std::vector<uploadChunkPart> parts) {
  uploadChunkLocal s;
  s.objectId = "obj-1";
  s.providerId = "prov";
  s.originMd5 = "file-md5";
  s.localPath = "/tmp/a.bin";
  s.uploadParts = std::move(parts);
  return s;
}

// Part i covers ten plain bytes from offset 10*i, so two parts cover 0 to 9 and 10 to 19. With 0
// parts the result is a catalog that cannot be ready.
downloadChunkLocal Catalog(std::string objectId, int parts) {
  downloadChunkLocal c;
  c.objectId = std::move(objectId);
  c.providerId = "prov";
  for (int i = 0; i < parts; ++i) {
    downloadChunkPart p;
    p.partIndex = i;
    p.partOffset = i * 10;
    p.wireSize = 26;
    p.plainSize = 10;
    p.objectKey = "k" + std::to_string(i);
    p.downloadUrl = "https://dl.example/k" + std::to_string(i);
    c.parts.push_back(p);
  }
  return c;
}

TEST(ChunkRecords, MarkCompletedMovesOnlyAPendingPartOnce) {
  uploadChunkLocal s = Session({Pending(0), Pending(1), Pending(2)});
  EXPECT_TRUE(s.hasRemainingURL());
  EXPECT_FALSE(s.markCompleted(7, "e"));  // not pending
  // An unknown index must not disturb the pending list.
  EXPECT_EQ(s.uploadParts.size(), 3u);

  EXPECT_TRUE(s.markCompleted(1, "\"etag-1\""));
  ASSERT_EQ(s.completedParts.size(), 1u);
  // Completing a part drops its upload address, while the ETag is kept exactly as given, quotes
  // included.
  EXPECT_EQ(s.completedParts[0].uploadUrl, "");
  EXPECT_EQ(s.completedParts[0].etag, "\"etag-1\"");
  EXPECT_EQ(s.uploadParts.size(), 2u);

  // Completed already: false, even when the index is listed as pending again.
  s.uploadParts.push_back(Pending(1));
  EXPECT_FALSE(s.markCompleted(1, "other"));
  EXPECT_EQ(s.completedParts.size(), 1u);
  // Indexes 0 and 2 are still pending, and the stray copy of 1 stays where it was added because
  // the call was refused.
  EXPECT_EQ(s.uploadParts.size(), 3u);

  // An empty ETag: completed, and written without "etag".
  EXPECT_TRUE(s.markCompleted(0, ""));
  EXPECT_TRUE(s.markCompleted(2, "e2"));
  const json written = json::parse(jsonx::Write(s));
  // Completed parts are listed in the order they finished, 1, 0, 2, so position 1 holds part 0,
  // the one with the empty ETag.
  EXPECT_FALSE(written["completedParts"][1].contains("etag"));
  EXPECT_FALSE(written["completedParts"][1].contains("uploadUrl"));
  EXPECT_EQ(written["completedParts"][1]["partIndex"], 0);
  EXPECT_TRUE(s.hasRemainingURL());  // the stray copy of index 1 still has an address
  s.uploadParts.clear();
  EXPECT_FALSE(s.hasRemainingURL());
  s.uploadParts.push_back(Pending(9, "   "));
  // An address made only of blanks counts as none.
  EXPECT_FALSE(s.hasRemainingURL());
}

TEST(ChunkRecords, ACatalogIsReadyOnlyForItsObjectWithEveryAddressAndKey) {
  // Each failing case below is this catalog with one thing wrong, or one without parts, so a
  // single rule decides the answer.
  const downloadChunkLocal ok = Catalog("obj", 2);
  const struct {
    const char* name;
    downloadChunkLocal catalog;
    const char* asked;
    bool ready;
  } cases[] = {
      {"complete", ok, " obj ", true},
      {"another object", ok, "obj-2", false},
      {"no provider", [&] { auto c = ok; c.providerId = " "; return c; }(), "obj", false},
      {"no parts", Catalog("obj", 0), "obj", false},
      {"a part without address", [&] { auto c = ok; c.parts[1].downloadUrl = ""; return c; }(), "obj", false},
      {"a part without key", [&] { auto c = ok; c.parts[0].objectKey = " "; return c; }(), "obj", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.catalog.catalogReady(c.asked), c.ready);
  }
  // Always-written fields stay when zero; "done" only when set.
  const json part = json::parse(jsonx::Write(downloadChunkPart{}));
  // The comparison is exact: an empty key, an empty address or an unset done flag that was written
  // anyway would fail it.
  EXPECT_EQ(part, (json{{"partIndex", 0}, {"partOffset", 0}, {"wireSize", 0}, {"plainSize", 0}}));
}

TEST(ChunkRecords, MapsHandOutCopiesAndDropTheirKeyWhenEmpty) {
  msg_ex::VYMessageEx ex;
  ex.vyElemType = msg_ex::kElemFile;
  // The key is trimmed when stored as well as when read, so the lookups below succeed with
  // different blanks around it.
  putUploadChunkLocal(&ex, " /tmp/a.bin ", Session({Pending(0)}));
  putUploadChunkLocal(&ex, "  ", Session({Pending(1)}));  // blank key: nothing
  putUploadChunkLocal(nullptr, "/x", Session({}));       // no record: nothing
  auto got = getUploadChunkLocal("/tmp/a.bin", ex);
  ASSERT_TRUE(got);
  got->uploadParts.clear();
  // Emptying the copy must not reach the record, so its one pending part is still there.
  EXPECT_EQ(getUploadChunkLocal(" /tmp/a.bin", ex)->uploadParts.size(), 1u);
  EXPECT_FALSE(getUploadChunkLocal("/other", ex));
  EXPECT_FALSE(getUploadChunkLocal(" ", ex));
  // Passing no session erases the entry. It was the last one, so the whole map must vanish from
  // the written text instead of staying as an empty object.
  putUploadChunkLocal(&ex, "/tmp/a.bin", std::nullopt);
  const json written = json::parse(msg_ex::marshalVYMessageEx(ex));
  EXPECT_FALSE(written.contains("uploadChunkResult"));
  EXPECT_EQ(written["vyElemType"], msg_ex::kElemFile);
}

// Adds to the engine fixture a stored conversation, messages that carry a chosen extension text,
// and ways to read that text back.
class ChunkSessionsTest : public conv_active::ActiveEngineTest {
 protected:
  void SetUp() override {
    ActiveEngineTest::SetUp();
    // A fatal failure in the base SetUp only returns from that function, so without this check the
    // row would be stored in an instance that may not be ready.
    if (HasFatalFailure()) return;
    StoreRow(Row(1, "peer1"));
  }
  // A stored file message with a full local extension and a key the record does not know.
  vymodel::Message StoreFileMessage(const std::string& clientId, const std::string& localEx) {
    // Every message gets its own sequence number and time: the first has 1 and 1001, the next 2
    // and 1002.
    ++seq_;
    auto row = Text(1, "peer1", clientId, seq_, 1000 + seq_, "x");
    row.LocalEx = localEx;
    StoreMsg(row);
    vymodel::Message msg;
    // The id is handed out with blanks around it although the row is stored without them, so each
    // session call also has to trim it.
    msg.msgId = " " + clientId + " ";
    msg.convId = "peer1";
    msg.convType = 1;
    msg.elemType = msg_ex::kElemFile;
    return msg;
  }
  std::string Stored(const vymodel::Message& msg) {
    // This reads the store directly, so it trims the id itself.
    return msg_local_ex::loadStoredLocalEx(&Inst(), "t", msg.convType, msg.convId, text::Trimmed(msg.msgId));
  }
  // Each field of the stored text but the transfer maps, with its value's exact text.
  static std::map<std::string, std::string> WithoutMaps(const std::string& text) {
    std::map<std::string, std::string> out;
    // Kept in a named variable because items() refers to the parsed value, which has to outlive
    // the loop. The ordered type keeps the key order inside nested objects, so a reordering there
    // shows up in the dumped text.
    const auto parsed = ordered_json::parse(text);
    for (const auto& [key, value] : parsed.items()) {
      if (key != "uploadChunkResult" && key != "downloadChunkResult") out[key] = value.dump();
    }
    return out;
  }

  // Lives as long as the test and is made on the test's own thread; worker threads make their own
  // binding.
  ccontext::NotifySpaceBinding space_{"main"};
  int64_t seq_ = 0;
};

TEST_F(ChunkSessionsTest, AChangeRewritesOnlyItsSessionAndKeepsEveryOtherFieldByteForByte) {
  const std::string original =
      R"({"vyElemType":6,"fwdFromMsgId":"f1","objectIds":["o1","o2"],"fileLocalPath":"/d/a.bin",)"
      R"("thumbLocalPath":"/d/t.jpg","downloadChunkResult":{"o1":{"objectId":"o1","providerId":"p",)"
      R"("parts":[{"partIndex":0,"partOffset":0,"wireSize":16,"plainSize":1,"objectKey":"k","downloadUrl":"u"}]}},)"
      R"("needReadReceipt":true,"peerRead":1,"selfRead":1,"isTranslate":true,)"
      R"("translateItem":{"status":1,"text":"hi \u003c3","destLang":"en"},"prompt":{"text":"p","langKey":"k"},)"
      R"("revokeTime":1234567890123})";
  const auto msg = StoreFileMessage("c1", original);
  ASSERT_EQ(Stored(msg), original);

  ASSERT_EQ(saveUploadChunkSession(&Inst(), "t", msg, "/d/a.bin", Session({Pending(0), Pending(1)})), nullptr);
  const std::string afterPut = Stored(msg);
  EXPECT_EQ(WithoutMaps(afterPut), WithoutMaps(original));
  // Both sides are parsed as ordered JSON, so the catalog's keys must also keep their order when
  // only the upload map changes.
  EXPECT_EQ(ordered_json::parse(afterPut)["downloadChunkResult"], ordered_json::parse(original)["downloadChunkResult"]);
  auto loaded = loadUploadChunkSession(&Inst(), "t", msg, " /d/a.bin ");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(jsonx::Write(*loaded), jsonx::Write(Session({Pending(0), Pending(1)})));

  // A session read and changed by the caller leaves the stored one alone until it is put back.
  ASSERT_TRUE(loaded->markCompleted(0, "e0"));
  EXPECT_EQ(loadUploadChunkSession(&Inst(), "t", msg, "/d/a.bin")->completedParts.size(), 0u);
  ASSERT_EQ(saveUploadChunkSession(&Inst(), "t", msg, "/d/a.bin", *loaded), nullptr);
  // The same change that was invisible two steps earlier is counted now that the copy has been
  // saved.
  EXPECT_EQ(loadUploadChunkSession(&Inst(), "t", msg, "/d/a.bin")->completedParts.size(), 1u);

  // Removing the last upload session drops the map; the element type and the rest stay.
  ASSERT_EQ(saveUploadChunkSession(&Inst(), "t", msg, "/d/a.bin", std::nullopt), nullptr);
  const auto cleared = ordered_json::parse(Stored(msg));
  EXPECT_FALSE(cleared.contains("uploadChunkResult"));
  EXPECT_EQ(cleared["vyElemType"], 6);
  EXPECT_EQ(WithoutMaps(Stored(msg)), WithoutMaps(original));

  ASSERT_EQ(clearDownloadChunkSession(&Inst(), "t", msg, "o1"), nullptr);
  EXPECT_FALSE(ordered_json::parse(Stored(msg)).contains("downloadChunkResult"));
  // The catalog was the only one, so clearing it removes both the entry and the map that held it.
  EXPECT_FALSE(loadDownloadChunkSession(&Inst(), "t", msg, "o1"));
}

TEST_F(ChunkSessionsTest, AMessageWithoutLocalExtensionGetsItsTypeAndTheSession) {
  const auto msg = StoreFileMessage("c2", "");
  EXPECT_FALSE(loadDownloadChunkSession(&Inst(), "t", msg, "obj"));
  ASSERT_EQ(saveDownloadChunkSession(&Inst(), "t", msg, " obj ", Catalog("obj", 1)), nullptr);
  const auto stored = json::parse(Stored(msg));
  // Exactly two fields: the element type taken from the message, and the map with the new catalog.
  // Nothing else may be invented for an empty extension.
  EXPECT_EQ(stored.size(), 2u) << stored.dump();
  EXPECT_EQ(stored["vyElemType"], msg_ex::kElemFile);
  EXPECT_TRUE(stored["downloadChunkResult"].contains("obj"));
  EXPECT_TRUE(loadDownloadChunkSession(&Inst(), "t", msg, "obj")->catalogReady("obj"));

  // Finishing clears the catalog and removes the object's staging.
  std::vector<std::string> removed;
  // The staging removal is passed in as a function, so the test can record which object it is
  // asked to remove without touching files.
  ASSERT_EQ(finishDownloadObjectChunks(&Inst(), "t", msg, "obj",
                                       [&](std::string_view id) {
                                         removed.emplace_back(id);
                                         return errs::Error();
                                       }),
            nullptr);
  // Called once, with the id of the finished object.
  EXPECT_EQ(removed, std::vector<std::string>{"obj"});
  EXPECT_FALSE(loadDownloadChunkSession(&Inst(), "t", msg, "obj"));

  // Nothing happens for a message the store does not have, or without ids.
  auto missing = msg;
  missing.msgId = "nope";
  EXPECT_FALSE(loadUploadChunkSession(&Inst(), "t", missing, "/x"));
  auto blank = msg;
  blank.convId = " ";
  // A blank conversation id is not reported as an error: the call succeeds and has nothing to save
  // to.
  EXPECT_EQ(saveUploadChunkSession(&Inst(), "t", blank, "/x", Session({Pending(0)})), nullptr);
  EXPECT_FALSE(loadUploadChunkSession(nullptr, "t", msg, "/x"));
}

// Upload sessions and download catalogs written for one message from many tasks at once: each
// change is its own read-change-write of the stored record, and none is lost.
TEST_F(ChunkSessionsTest, ConcurrentChangesOfOneMessageAllSurvive) {
  const auto msg = StoreFileMessage("c3", R"({"vyElemType":6,"fileLocalPath":"/d/f"})");
  // Eight writers with five rounds make 40 changes: the even writers save 20 upload sessions and
  // the odd ones 20 catalogs.
  constexpr int kWriters = 8;
  constexpr int kRounds = 5;
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      // The fixture's binding was made on another thread, so each writer binds the space for
      // itself.
      ccontext::NotifySpaceBinding bind("main");
      for (int r = 0; r < kRounds; ++r) {
        // No two changes share a key, for example "k3-2" for writer 3 in round 2, so an
        // overwritten change leaves an entry missing instead of hiding behind another.
        const std::string key = "k" + std::to_string(w) + "-" + std::to_string(r);
        const errs::Error err = w % 2 == 0 ? saveUploadChunkSession(&Inst(), "t", msg, key, Session({Pending(r)}))
                                           : saveDownloadChunkSession(&Inst(), "t", msg, key, Catalog(key, 1));
        EXPECT_EQ(err, nullptr);
      }
    });
  }
  // All writers must be done before the stored text is read, or the count could be short without a
  // lost change.
  for (auto& t : writers) t.join();
  const auto stored = json::parse(Stored(msg));
  // If two writers had read the same text and each written it back, one change would be gone and
  // the sum would fall below 40.
  EXPECT_EQ(stored["uploadChunkResult"].size() + stored["downloadChunkResult"].size(),
            static_cast<size_t>(kWriters * kRounds));
  // A field that belongs to no session has to survive all the rewrites too.
  EXPECT_EQ(stored["fileLocalPath"], "/d/f");
}

}  // namespace
}  // namespace pc::api_impl::msg_chunk_local_ex
