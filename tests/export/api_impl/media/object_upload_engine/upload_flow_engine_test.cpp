// The upload flow against the development node's object store: the part plans and the bytes each
// part carries, the object stored already, the session kept with a message (resume, a changed
// file, the one retry after a refused part), the cancel between parts and the provider choice.
#include <thread>

#include "answer_recorder.h"
#include "export/api_impl/media/object_platform/object_api.h"
#include "export/api_impl/media/object_platform/object_http_error.h"
#include "export/api_impl/media/chunk_upload/install.h"
#include "export/api_model/deal_rlt_callback.h"
#include "pkg/filecrypt/filecrypt.h"
#include "upload_fixture.h"

namespace pc::api_impl::file_chunk_upload::upload_testing {
namespace {

// An upload address in a log text: a part's "uploadUrl" with a value, or a PUT target with its query.
bool ShowsUploadAddress(std::string_view text) {
  // The name alone is no hit: "http" must fall whole within the 24 characters that begin at the
  // name. In `uploadUrl":"http` it ends at the 16th, which leaves room for escaped quotes. The
  // search goes on one character past each hit, so an early field with an empty value does not
  // hide a later one that is filled.
  for (size_t at = text.find("uploadUrl"); at != std::string_view::npos; at = text.find("uploadUrl", at + 1)) {
    if (text.substr(at, 24).find("http") != std::string_view::npos) return true;
  }
  // Both marks may stand anywhere in the text and in either order; a query without the word PUT is
  // not counted.
  return text.find("?exp=") != std::string_view::npos && text.find("PUT") != std::string_view::npos;
}

// Runs the whole flow for each case and compares three views of it: the prepare request, the PUTs
// the store saw and the bytes it kept. The requests name no message, so no session takes part.
TEST_F(ObjectUploadTest, EachPartCarriesItsEncryptedBytesAndTheDeclarationsMatchThePlan) {
  const struct {
    const char* name;
    int64_t fileSize;
    int64_t size;  // the size given to the flow
    // The encrypted length of each part, which is the next multiple of 16 above the plain length:
    // 1 byte gives 16, 100 give 112, and 5 MiB, itself a multiple, gives 16 more.
    std::vector<int64_t> wireSizes;
  } cases[] = {
      {"exactly 5 MiB: one part", kPart, kPart, {kPart + 16}},
      {"5 MiB + 1: the second part of one byte declared 16", kPart + 1, kPart + 1, {kPart + 16, 16}},
      {"a shorter size: parts cover it, the file MD5 the whole file", 3000, 100, {112}},
  };
  // A new seed and file name for each case keep the contents apart, so no case meets an object
  // stored by an earlier one and skips its PUTs.
  int seed = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = Bytes(c.fileSize, ++seed);
    const std::string path = WriteFile("plan-" + std::to_string(seed) + ".bin", bytes);
    auto req = Request(path, &buildObjectPartPlan);
    req.size = c.size;
    // The store's list of PUTs grows over all cases, so each case counts and indexes from here.
    const size_t putsBefore = Puts().size();
    auto up = uploadViaObjectFlow(req, false);
    ASSERT_TRUE(up) << errs::Text(up.error());

    const json prepare = Prepares().back();
    // In the third case the hash covers all 3000 bytes of the file although only 100 are declared
    // and sent.
    EXPECT_EQ(prepare["originContentMd5"], Md5Of(bytes));
    EXPECT_EQ(up->contentMd5, Md5Of(bytes));
    EXPECT_EQ(prepare["originTotalSize"], c.size);
    EXPECT_EQ(prepare["originObjectExt"], "bin");
    EXPECT_EQ(prepare["contentType"], "application/octet-stream");
    ASSERT_EQ(prepare["parts"].size(), c.wireSizes.size());
    const auto puts = Puts();
    ASSERT_EQ(puts.size() - putsBefore, c.wireSizes.size());

    // The part's object key is needed to decrypt what the store holds, and it is read from the
    // node's detail of the object.
    auto detail = file_object_platform::getObjectDetail(req.ctx, req.inst, req.tId, up->objectId);
    ASSERT_TRUE(detail);
    for (size_t i = 0; i < c.wireSizes.size(); ++i) {
      const json& decl = prepare["parts"][i];
      EXPECT_EQ(decl["partSize"], c.wireSizes[i]);
      EXPECT_EQ(puts[putsBefore + i].bytes, c.wireSizes[i]);
      EXPECT_FALSE(puts[putsBefore + i].clientCertificate);
      const int64_t offset = decl["partOffset"].get<int64_t>();
      // The last part is cut at the given size, not at the end of the file: with 5 MiB + 1 the
      // part at offset 5 MiB has 1 plain byte, and with size 100 the only part has 100.
      const int64_t plainLen = std::min(kPart, c.size - offset);
      const std::string plain = bytes.substr(static_cast<size_t>(offset), static_cast<size_t>(plainLen));
      // The node never decrypts: what it keeps must give the plain part back under the part's key.
      auto stored = Store().StoredPart(up->objectId, static_cast<int32_t>(i));
      ASSERT_TRUE(stored);
      auto back = filecrypt::DecryptPartPrefix(*stored, up->providerId, detail->parts[i].objectKey);
      ASSERT_TRUE(back);
      EXPECT_TRUE(*back == plain) << "part " << i;
      // The declared hash is that of the plain bytes, while the declared size above is the
      // encrypted length.
      EXPECT_EQ(decl["partMd5"], Md5Of(plain));
    }
    // Confirmed in the order the parts finished, each with the ETag the store gave, unquoted.
    const json complete = Completes().back();
    ASSERT_EQ(complete["parts"].size(), c.wireSizes.size());
    for (size_t i = 0; i < c.wireSizes.size(); ++i) {
      EXPECT_EQ(complete["parts"][i]["partIndex"], i);
      EXPECT_EQ(complete["parts"][i]["etag"].get<std::string>().find('"'), std::string::npos);
    }
    EXPECT_EQ(up->objectKey, detail->parts[0].objectKey);
    EXPECT_TRUE(up->publicURL.starts_with(Store().url() + "/o/")) << up->publicURL;
  }
}

// Both plans end in the same local error code, but at different points. The multi-part call runs
// first because its check needs a prepare list that is still empty; the single-part call then adds
// one entry and stops before its PUT.
TEST_F(ObjectUploadTest, SizeZeroFailsBeforeAnyRequestWithPartsAndAfterThePrepareAsOnePart) {
  const std::string path = WriteFile("empty.txt", "");
  auto multi = uploadViaObjectFlow(Request(path, &buildObjectPartPlan), false);
  ASSERT_FALSE(multi);
  EXPECT_EQ(CodeOf(multi.error()), errcode::kObjLocal);
  EXPECT_TRUE(Prepares().empty());

  auto single = uploadViaObjectFlow(Request(path, &buildSingleObjectPartPlan), false);
  ASSERT_FALSE(single);
  EXPECT_EQ(CodeOf(single.error()), errcode::kObjLocal);
  EXPECT_EQ(Prepares().size(), 1u);
  EXPECT_TRUE(Puts().empty());
}

// The first upload names no message and the second does, so what links them is the content: the
// node knows the bytes and the flow skips the parts.
TEST_F(ObjectUploadTest, AnObjectStoredAlreadyIsNotSentAgainAndReportsItsWholeSize) {
  const std::string bytes = Bytes(kPart + 10, 7);
  const std::string path = WriteFile("again.bin", bytes);
  auto first = uploadViaObjectFlow(Request(path, &buildObjectPartPlan), false);
  ASSERT_TRUE(first);
  const size_t puts = Puts().size();
  const size_t before = ProgressEvents().size();

  auto msg = StoreFileMessage("m-again");
  auto req = Request(path, &buildObjectPartPlan, msg, "key-again");
  // The pair is the bytes done before this file and the total over all files. The file has 5242890
  // bytes, so the single event expected below is 5243890 of 5247890.
  req.scope = {1000, req.size + 5000};  // a second file of the same message
  auto second = uploadViaObjectFlow(req, false);
  ASSERT_TRUE(second) << errs::Text(second.error());
  EXPECT_EQ(Puts().size(), puts);
  EXPECT_EQ(second->objectId, first->objectId);
  EXPECT_EQ(second->objectKey, first->objectKey);
  EXPECT_FALSE(second->publicURL.empty());
  EXPECT_FALSE(Session(*msg, path)) << "nothing to resume is kept";
  const auto progress = ProgressEvents();
  ASSERT_EQ(progress.size(), before + 1);
  EXPECT_EQ(progress.back(), std::make_pair(1000 + req.size, req.size + 5000));
}

// The file makes three parts: two of 5 MiB and one of 100 bytes. Part 0 is stored, part 1 gets the
// 500, and part 2 must not be tried in the first call.
TEST_F(ObjectUploadTest, A500KeepsTheSessionAndTheNextAttemptSendsOnlyTheRest) {
  const std::string bytes = Bytes(2 * kPart + 100, 3);
  const std::string path = WriteFile("resume.bin", bytes);
  auto msg = StoreFileMessage("m-resume");
  // The answer is scripted by object id, so the id the coming prepare will get has to be read
  // before the upload starts.
  const std::string objectId = Store().NextObjectId();
  Store().ScriptPart(objectId, 1, {.status = 500});

  auto failed = uploadViaObjectFlow(Request(path, &buildObjectPartPlan, msg, "k1"), false);
  ASSERT_FALSE(failed);
  auto http = file_object_platform::asObjectHTTPError(failed.error());
  ASSERT_TRUE(http);
  EXPECT_EQ(http->Status, 500);
  EXPECT_EQ(Prepares().size(), 1u) << "no second pass";
  auto kept = Session(*msg, path);
  ASSERT_TRUE(kept);
  ASSERT_EQ(kept->completedParts.size(), 1u);
  EXPECT_EQ(kept->completedParts[0].partIndex, 0);
  EXPECT_FALSE(kept->completedParts[0].etag.empty());
  EXPECT_EQ(kept->completedParts[0].etag.find('"'), std::string::npos);
  // The session lists the two parts still to send apart from the one that is done.
  EXPECT_EQ(kept->uploadParts.size(), 2u);

  const size_t putsBefore = Puts().size();
  const size_t progressBefore = ProgressEvents().size();
  // The session is found by message and path, so the changed last argument does not matter. The
  // scripted 500 was used up by the first attempt, and part 1 now gets through on the same object.
  auto resumed = uploadViaObjectFlow(Request(path, &buildObjectPartPlan, msg, "k2"), false);
  ASSERT_TRUE(resumed) << errs::Text(resumed.error());
  EXPECT_EQ(resumed->objectId, objectId);
  EXPECT_EQ(Prepares().size(), 1u) << "resumed, not prepared again";
  const auto puts = Puts();
  ASSERT_EQ(puts.size() - putsBefore, 2u);
  EXPECT_EQ(puts[putsBefore].partIndex, 1);
  EXPECT_EQ(puts[putsBefore + 1].partIndex, 2);
  const auto progress = ProgressEvents();
  ASSERT_GT(progress.size(), progressBefore);
  EXPECT_EQ(progress[progressBefore], std::make_pair(kPart, static_cast<int64_t>(bytes.size()))) << "the done parts come first";
  EXPECT_EQ(progress.back(), std::make_pair(static_cast<int64_t>(bytes.size()), static_cast<int64_t>(bytes.size())));
  // The completion names all three parts, so part 0 comes from the session with its saved ETag,
  // without a new PUT.
  EXPECT_EQ(Completes().back()["parts"].size(), 3u);
}

// A session may be resumed only for the bytes it was made for. Path and size stay the same here,
// so only the content hash can tell the two files apart.
TEST_F(ObjectUploadTest, ASessionOfAnotherFileContentIsPreparedAfresh) {
  const std::string path = WriteFile("changed.bin", Bytes(kPart + 100, 4));
  auto msg = StoreFileMessage("m-changed");
  const std::string firstId = Store().NextObjectId();
  Store().ScriptPart(firstId, 1, {.status = 500});
  ASSERT_FALSE(uploadViaObjectFlow(Request(path, &buildObjectPartPlan, msg), false));
  ASSERT_TRUE(Session(*msg, path));

  WriteFile("changed.bin", Bytes(kPart + 100, 5));  // same path and size, other bytes
  const size_t putsBefore = Puts().size();
  auto up = uploadViaObjectFlow(Request(path, &buildObjectPartPlan, msg), false);
  ASSERT_TRUE(up) << errs::Text(up.error());
  EXPECT_NE(up->objectId, firstId);
  EXPECT_EQ(Prepares().size(), 2u);
  // Both parts are sent again, though the old session had part 0 as done: finished parts of
  // another content are of no use to the new object.
  EXPECT_EQ(Puts().size() - putsBefore, 2u);
  // Unlike after an object found stored already, the session is still there after an upload that
  // sent its parts.
  auto session = Session(*msg, path);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->objectId, up->objectId) << "the fresh prepare replaced the stored session";
}

TEST_F(ObjectUploadTest, ARefusedPartGetsOneFreshPassOnlyForAMessage) {
  const struct {
    const char* name;
    bool message;
    int refusals;  // objects whose first part is refused with 403, in prepare order
    bool ok;
    size_t prepares;
  } cases[] = {
      {"message, refused once: the second pass succeeds", true, 1, true, 2},
      {"message, refused twice: the second refusal is the answer", true, 2, false, 2},
      {"no message: no second pass", false, 1, false, 1},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ++n;
    const std::string path = WriteFile("refused-" + std::to_string(n) + ".bin", Bytes(kPart + 50, 10 + n));
    auto msg = c.message ? StoreFileMessage("m-refused-" + std::to_string(n)) : nullptr;
    const size_t preparesBefore = Prepares().size();
    // The second pass makes its own prepare and gets the next id, which must be known now to
    // script its refusal. Ids are "obj-" and a number, so dropping 4 characters and adding 1 turns
    // obj-7 into obj-8.
    const std::string first = Store().NextObjectId();
    const std::string second = "obj-" + std::to_string(std::stoi(first.substr(4)) + 1);
    Store().ScriptPart(first, 0, {.status = 403});
    if (c.refusals > 1) Store().ScriptPart(second, 0, {.status = 403});

    auto up = uploadViaObjectFlow(Request(path, &buildObjectPartPlan, msg), false);
    EXPECT_EQ(Prepares().size() - preparesBefore, c.prepares);
    if (c.ok) {
      ASSERT_TRUE(up) << errs::Text(up.error());
      EXPECT_EQ(up->objectId, second);
      auto session = Session(*msg, path);
      ASSERT_TRUE(session);
      EXPECT_EQ(session->objectId, second);
      continue;
    }
    ASSERT_FALSE(up);
    // The error is passed through the same answer path a host sees, so the code and text code are
    // checked as they arrive there.
    test_support::AnswerRecorder host;
    api_model::AnswerError(&host, up.error());
    const auto answer = host.Wait();
    EXPECT_EQ(answer.code, 403);
    EXPECT_EQ(answer.strCode, "OBJECT_PART_HTTP");
    // The signed address reaches neither the error nor a log line.
    EXPECT_EQ(errs::Text(up.error()).find("sig="), std::string::npos) << errs::Text(up.error());
    // Fields are checked as well as messages, since a logged request or part could carry the
    // address in its JSON.
    for (const auto& e : Entries()) {
      EXPECT_FALSE(ShowsUploadAddress(e.Message)) << e.Message;
      for (const auto& [k, v] : e.fields) EXPECT_FALSE(ShowsUploadAddress(v.dump())) << k << "=" << v.dump();
    }
    if (c.message) {
      auto session = Session(*msg, path);
      ASSERT_TRUE(session);
      EXPECT_EQ(session->objectId, second) << "the first object's session was removed before the second pass";
    }
  }
}

// The order of the steps makes this exact: the store holds part 1, the test waits until that PUT
// has arrived, closes the signal and only then releases it. Released first, the flow could start
// part 2 before it sees the cancel.
TEST_F(ObjectUploadTest, TheCancelActsBetweenPartsAndLetsTheRunningPartFinish) {
  const std::string path = WriteFile("cancel.bin", Bytes(2 * kPart + 1, 6));
  auto msg = StoreFileMessage("m-cancel");
  const std::string objectId = Store().NextObjectId();
  Store().ScriptPart(objectId, 1, {.hold = true});
  auto req = Request(path, &buildObjectPartPlan, msg);
  req.cancel = std::make_shared<msg_upload::CancelSignal>();
  std::expected<ObjectUploadResult, errs::Error> up = std::unexpected(errs::New("not run"));
  // The upload blocks while the store holds the part, so it needs its own thread. It writes `up`
  // by reference, which may be read only after the join.
  std::thread run([&] { up = uploadViaObjectFlow(req, false); });
  ASSERT_TRUE(Store().WaitHeld(1));
  req.cancel->Close();
  Store().ReleaseHeld();
  run.join();
  ASSERT_FALSE(up);
  EXPECT_EQ(CodeOf(up.error()), errcode::kUpCancel);
  const auto puts = Puts();
  ASSERT_EQ(puts.size(), 2u);
  EXPECT_EQ(puts[1].partIndex, 1);
  EXPECT_EQ(puts[1].status, 200);
  auto session = Session(*msg, path);
  ASSERT_TRUE(session);
  // The part that was running counts as done, so only the last part, of one byte, would be left
  // for a later attempt.
  EXPECT_EQ(session->completedParts.size(), 2u);
  EXPECT_EQ(Prepares().size(), 1u);
}

// The session is written by hand: part 0 has no address, part 1 has one. The flow must fail before
// any PUT, so part 1 is not sent either.
TEST_F(ObjectUploadTest, APendingPartWithoutAddressFailsWithoutASecondPass) {
  const std::string bytes = Bytes(kPart + 20, 8);
  const std::string path = WriteFile("lost.bin", bytes);
  auto msg = StoreFileMessage("m-lost");
  msg_chunk_local_ex::uploadChunkLocal s;
  s.objectId = "obj-lost";
  s.providerId = devnode::ObjectStore::kProviderId;
  // This must be the hash of the file as it stands; with another one the flow would prepare afresh
  // and never reach the missing address.
  s.originMd5 = Md5Of(bytes);
  s.localPath = path;
  s.uploadParts = {{0, 0, kPart, Md5Of(bytes.substr(0, kPart)), "k0", "", ""},
                   {1, kPart, 20, Md5Of(bytes.substr(kPart)), "k1", Store().url() + "/o/k1?exp=1&sig=x", ""}};
  ASSERT_EQ(msg_chunk_local_ex::saveUploadChunkSession(real_.inst.get(), "t", *msg, path, s), nullptr);

  auto up = uploadViaObjectFlow(Request(path, &buildObjectPartPlan, msg), false);
  ASSERT_FALSE(up);
  EXPECT_EQ(CodeOf(up.error()), errcode::kArgs);
  EXPECT_TRUE(Prepares().empty());
  EXPECT_TRUE(Puts().empty());
}

// P0off has the lowest number but is disabled, and P2a and P2b tie at 2, so P2a wins as the first
// in the list.
TEST_F(ObjectUploadTest, TheEnabledProviderOfLowestPriorityIsChosenTheEarlierOnATie) {
  auto provider = [&](std::string id, int32_t priority, bool enabled) {
    object_providers::objectProvider p;
    p.providerId = std::move(id);
    p.priority = priority;
    p.enabled = enabled;
    // All providers lead to the same store, so the upload would work with any of them and only the
    // provider id shows which was chosen.
    p.endpoints["default"] = Store().url();
    p.downloadUrlPrefixes["default"] = Store().url() + "/p/";
    return p;
  };
  object_providers::applyProvidersToMemory(
      "n1", {provider("P5", 5, true), provider("P2a", 2, true), provider("P2b", 2, true), provider("P0off", 0, false)});
  const std::string bytes = Bytes(300, 9);
  auto up = uploadViaObjectFlow(Request(WriteFile("choice.png", bytes), &buildObjectPartPlan), false);
  ASSERT_TRUE(up) << errs::Text(up.error());
  EXPECT_EQ(up->providerId, "P2a");
  EXPECT_EQ(Prepares().back()["providerId"], "P2a");
  EXPECT_EQ(Prepares().back()["contentType"], "image/png");
  // The head was encrypted under the chosen provider's key.
  auto back = filecrypt::DecryptPartPrefix(*Store().StoredPart(up->objectId, 0), "P2a", up->objectKey);
  ASSERT_TRUE(back);
  EXPECT_TRUE(*back == bytes);
}

TEST_F(ObjectUploadTest, AThumbnailThroughTheSendSeamHasNoAddressAndTheFullPlanHasOne) {
  // Puts this engine behind the msg_upload functions, which the calls below use in place of the
  // direct ones.
  Install();
  const std::string path = WriteFile("thumb.jpg", Bytes(2000, 11));
  auto thumbReq = Request(path, &msg_upload::buildSingleObjectPartPlan);
  thumbReq.singlePart = true;
  auto thumb = msg_upload::uploadViaObjectFlow(thumbReq);
  ASSERT_TRUE(thumb) << errs::Text(thumb.error());
  EXPECT_EQ(thumb->publicURL, "");
  EXPECT_FALSE(thumb->objectKey.empty());

  // Other bytes than the thumbnail's, so this is an upload of its own and not an object found
  // stored already.
  const std::string other = WriteFile("full.jpg", Bytes(2000, 12));
  auto full = msg_upload::uploadViaObjectFlow(Request(other, &msg_upload::buildObjectPartPlan));
  ASSERT_TRUE(full) << errs::Text(full.error());
  EXPECT_TRUE(full->publicURL.starts_with(Store().url())) << full->publicURL;
  // The seams outlive the fixture, so they are put back for the tests that follow.
  msg_upload::resetMediaSeams();
}

}  // namespace
}  // namespace pc::api_impl::file_chunk_upload::upload_testing
