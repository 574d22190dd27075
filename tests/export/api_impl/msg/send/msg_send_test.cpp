/*
 * Checks how a host message becomes the record handed to the engine, and how results come back as
 * host messages. On the way out, routing and meta fields are applied to a record, then picture
 * variants and extension fields, and memos are bound to their own space for the duration of a
 * send. On the way back, a failed send yields a marked copy and a pushed JSON text yields a
 * message or nothing. Most tests call these steps directly on a bare instance with no core behind
 * it, so values come from the arguments, the instance's caches or the space bound to the current
 * task.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "compat/errcode/errcode.h"
#include "export/api_impl/conv/sender/sender_display.h"
#include "export/api_impl/core/instance/account_seams.h"
#include "export/api_impl/core/instance/core_instance.h"
#include "export/api_impl/msg/send/instance_map.h"
#include "export/api_impl/msg/send/send_build.h"
#include "export/api_impl/msg/send/send_callback.h"
#include "export/api_impl/msg/send/send_kinds.h"
#include "export/api_impl/msg/send/send_road.h"
#include "pkg/ccontext/notify_space.h"
#include "tools/jsonx/jsonx.h"

namespace pc::api_impl::msg_send {
namespace {

vymodel::Message HostText(std::string text, int16_t elemType = 1) {
  vymodel::Message m;
  m.msgId = "m1";
  m.convId = "u2";
  m.convType = 100;
  m.elemType = elemType;
  m.textElem = vymodel::TextElem{};
  m.textElem->text = std::move(text);
  return m;
}

// Gives 0 when the error is not a compat error, so a missing error shows up as a mismatch with the
// expected code.
int32_t CodeOf(const errs::Error& err) {
  errcode::CompatErrorPtr ce;
  return errcode::AsCompatError(err, &ce) ? ce->Code : 0;
}

TEST(SendRecord, MetaFromTheHostMessage) {
  auto inst = std::make_shared<core::CoreInstance>(nullptr, "0000aa01");
  const struct {
    const char* name;
    int32_t convType;
    int32_t sessionType;
    // Only a group record keeps the sender's name and avatar provider; for the other types
    // applying the meta clears them. The unknown type 5 is treated as a single chat, session type
    // 100.
    bool keepsNickname;
  } cases[] = {
      {"single", 100, 100, false},
      {"unknown type", 5, 100, false},
      {"group", 101, 101, true},
      {"memos", 200, 200, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vymodel::Message host = HostText("hello");
    host.convType = c.convType;
    host.timestamp = 1234;
    host.spaceId = " s1 ";
    // The list is split at commas, trimmed and stripped of repeats in first-seen order: "x, y ,x"
    // gives x and y.
    host.atUserList = "x, y ,x";
    sdk_struct::MsgStruct rec;
    // Stands for an id already on the record. The host's "m1" must replace it, while the bare
    // message further down, with no id of its own, must leave it alone.
    rec.ClientMsgID = "generated";
    rec.SenderNickname = " Me ";
    rec.ProviderId = "p";
    rec.ObjectKey = "k";
    applyVYMessageMeta(rec, *inst, host, resolveRouting(inst.get(), host.convType, host.convId));
    EXPECT_EQ(rec.ClientMsgID, "m1");
    EXPECT_EQ(rec.CreateTime, 1234);
    EXPECT_EQ(rec.SendTime, 1234);
    EXPECT_EQ(rec.SessionType, c.sessionType);
    EXPECT_EQ(rec.Status, 1);
    EXPECT_EQ(rec.SpaceId, "s1");
    EXPECT_EQ(rec.SenderNickname, c.keepsNickname ? "Me" : "");
    EXPECT_EQ(rec.ProviderId, c.keepsNickname ? "p" : "");
    ASSERT_TRUE(rec.TextElem);
    EXPECT_EQ(rec.TextElem->Text, "hello");
    ASSERT_TRUE(rec.AtTextElem);
    EXPECT_EQ(rec.AtTextElem->AtUserList, (std::vector<std::string>{"x", "y"}));
  }

  // Without a time, space or mention list: the clock, the task's space, no mention element.
  vymodel::Message bare = HostText("x");
  bare.msgId.clear();
  sdk_struct::MsgStruct rec;
  rec.ClientMsgID = "generated";
  {
    // The bare message names no space, so the one bound to the current task is used. The binding
    // lasts only for this block and has to be alive while the meta is applied.
    ccontext::NotifySpaceBinding bound("s-task");
    applyVYMessageMeta(rec, *inst, bare, {"u2", ""});
  }
  EXPECT_EQ(rec.ClientMsgID, "generated");
  EXPECT_GT(rec.CreateTime, 0);
  EXPECT_EQ(rec.SpaceId, "s-task");
  EXPECT_EQ(rec.RecvID, "u2");
  EXPECT_FALSE(rec.AtTextElem);
}

// Without a group nickname or a name on the record, a group message is sent under the own face of
// its space, avatar included; a name or avatar the record carries stays.
TEST(SendRecord, GroupSendsFallBackToTheOwnFaceOfTheSpace) {
  auto inst = std::make_shared<core::CoreInstance>(nullptr, "0000aa03");
  // The name is padded to show that the cached face is trimmed too; "pf" and "kf" are the provider
  // and object key a bare group record should end up with.
  inst->spaceFaces["s1"] = {" Face ", {"", "pf", "kf"}, 1};
  // The lookup is installed globally, so it is cleared again at the end; the other tests here
  // expect no fallback face.
  core::SetLookupSelfSpaceMemberFace(&conv_sender::lookupSelfSpaceMemberFace);
  const struct {
    const char* name;
    int32_t convType;
    std::string nickname, providerId, objectKey;
    std::string wantNickname, wantProvider, wantKey;
  } cases[] = {
      {"bare group record", 101, "", "", "", "Face", "pf", "kf"},
      {"a record with its own name and avatar", 101, " Me ", "p", "k", "Me", "p", "k"},
      {"a single chat carries nothing", 100, " Me ", "p", "k", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vymodel::Message host = HostText("hello");
    host.convType = c.convType;
    host.spaceId = "s1";
    sdk_struct::MsgStruct rec;
    rec.SenderNickname = c.nickname;
    rec.ProviderId = c.providerId;
    rec.ObjectKey = c.objectKey;
    applyVYMessageMeta(rec, *inst, host, resolveRouting(inst.get(), host.convType, host.convId));
    EXPECT_EQ(rec.SenderNickname, c.wantNickname);
    EXPECT_EQ(rec.ProviderId, c.wantProvider);
    EXPECT_EQ(rec.ObjectKey, c.wantKey);
  }
  core::SetLookupSelfSpaceMemberFace(nullptr);
}

// Provider and key are padded so every use also checks trimming, and the size is width times
// height, which makes it predictable: 800 by 600 gives 480000.
vymodel::Image Variant(std::string objectId, int64_t w, int64_t h, std::string md5 = "") {
  vymodel::Image i;
  i.objectId = std::move(objectId);
  i.providerId = " prov ";
  i.objectKey = " key ";
  i.originMd5 = std::move(md5);
  i.width = w;
  i.height = h;
  i.size = w * h;
  return i;
}

// Uploaded variants give their ids; local ones only their size and type. The source picture is the
// origin, else the large image, which then also fills the big picture.
TEST(SendRecord, PicturesFromTheVariants) {
  vymodel::ImageElem withOrigin;
  withOrigin.originMd5 = "elem-origin-md5";
  withOrigin.thumbOriginMd5 = " elem-thumb-md5 ";
  withOrigin.originImage = Variant(" obj-origin ", 800, 600);
  withOrigin.largeImage = Variant("obj-large", 400, 300);
  // An id of this form marks a variant that has not been uploaded. Its size is copied to the
  // record, but the id is not.
  withOrigin.thumbImage = Variant("m1-img-thumb", 80, 60);
  sdk_struct::PictureElem pic;
  // The record already has a source picture from an earlier step. Its type must survive and also
  // be passed to the snapshot, while its UUID must be cleared once an object id takes over.
  pic.SourcePicture = sdk_struct::PictureBaseInfo{};
  pic.SourcePicture->Type = "image/png";
  pic.SourcePicture->UUID = "upload-uuid";
  applyPictureObjectIDs(pic, withOrigin);
  ASSERT_TRUE(pic.SourcePicture && pic.SnapshotPicture);
  // With an origin present the large image is not used at all, even though it has been uploaded.
  EXPECT_FALSE(pic.BigPicture);
  EXPECT_EQ(pic.SourcePicture->ObjectId, "obj-origin");
  EXPECT_EQ(pic.SourcePicture->ProviderId, "prov");
  EXPECT_EQ(pic.SourcePicture->ObjectKey, "key");
  // The variant has no md5 of its own, so the element's is used. The largeOnly case below shows
  // the reverse: a variant's own md5 wins over the element's, after trimming.
  EXPECT_EQ(pic.SourcePicture->OriginMd5, "elem-origin-md5");
  EXPECT_EQ(pic.SourcePicture->UUID, "");
  EXPECT_EQ(pic.SourcePicture->Size, 480000);
  EXPECT_EQ(pic.SourcePicture->Width, 800);
  EXPECT_EQ(pic.SnapshotPicture->ObjectId, "") << "a local thumbnail carries no id";
  EXPECT_EQ(pic.SnapshotPicture->Width, 80);
  EXPECT_EQ(pic.SnapshotPicture->Type, "image/png");

  vymodel::ImageElem largeOnly;
  largeOnly.largeOriginMd5 = "elem-large-md5";
  largeOnly.largeImage = Variant("obj-large", 400, 300, " own-md5 ");
  largeOnly.thumbImage = Variant("obj-thumb", 80, 60);
  sdk_struct::PictureElem fromLarge;
  applyPictureObjectIDs(fromLarge, largeOnly);
  ASSERT_TRUE(fromLarge.SourcePicture && fromLarge.BigPicture && fromLarge.SnapshotPicture);
  EXPECT_EQ(fromLarge.SourcePicture->ObjectId, "obj-large");
  EXPECT_EQ(fromLarge.BigPicture->ObjectId, "obj-large");
  EXPECT_EQ(fromLarge.BigPicture->OriginMd5, "own-md5");
  // Nothing on this record names a type, so the default applies; in the case above "image/png" was
  // taken over instead.
  EXPECT_EQ(fromLarge.SourcePicture->Type, "image/jpeg");
  EXPECT_EQ(fromLarge.SnapshotPicture->ObjectId, "obj-thumb");
}

TEST(SendRecord, ExtensionsNameTheFolderTheOriginAndTheUploadedObjects) {
  vymodel::Message folder;
  folder.elemType = 17;
  folder.isFwd = true;
  folder.fwdFromMsgId = " src-1 ";
  folder.folderElem.emplace();
  folder.folderElem->objectId = " obj-dir1 ";
  folder.folderElem->path = "/home/u/docs";
  sdk_struct::MsgStruct rec;
  applyVYMessageExFields(rec, folder);
  // The whole object is compared, so this also proves that the local folder path stays out of Ex.
  // The path belongs in LocalEx only.
  EXPECT_EQ(nlohmann::json::parse(rec.Ex),
            (nlohmann::json{{"vyElemType", 17}, {"fwdFromMsgId", "src-1"}, {"objectIds", nlohmann::json::array({"obj-dir1"})}}));
  const auto local = nlohmann::json::parse(rec.LocalEx);
  EXPECT_EQ(local["vyElemType"], 17);
  EXPECT_EQ(local["folderLocalPath"], "/home/u/docs");

  // Not forwarded: no origin; a plain text: no extension at all.
  folder.isFwd = false;
  // A fresh record, so that the fwdFromMsgId written above cannot linger and hide a mistake.
  // fwdFromMsgId is still set on the message: isFwd alone decides.
  sdk_struct::MsgStruct own;
  applyVYMessageExFields(own, folder);
  EXPECT_FALSE(nlohmann::json::parse(own.Ex).contains("fwdFromMsgId"));
  sdk_struct::MsgStruct text;
  applyVYMessageExFields(text, HostText("hi"));
  EXPECT_EQ(text.Ex, "");

  vymodel::Message image;
  image.elemType = 3;
  image.imageElem.emplace();
  image.imageElem->thumbImage = Variant("obj-a", 1, 1);
  image.imageElem->largeImage = Variant(" obj-b ", 1, 1);
  // The origin has the same id as the thumbnail, so three variants must give two ids: obj-a once,
  // then obj-b.
  image.imageElem->originImage = Variant("obj-a", 1, 1);
  vymodel::Message localImage = image;
  // Replaces the only variant carrying obj-b with a local id, which leaves just obj-a.
  localImage.imageElem->largeImage = Variant("m1-img-large", 1, 1);
  vymodel::Message video;
  video.elemType = 5;
  video.videoElem.emplace();
  video.videoElem->videoObjectId = "obj-v";
  video.videoElem->coverObjectId = "obj-c";
  const struct {
    const char* name;
    vymodel::Message msg;
    std::vector<std::string> ids;
  } cases[] = {
      {"image: origin, large, thumbnail, each once", image, {"obj-a", "obj-b"}},
      {"image: local ids left out", localImage, {"obj-a"}},
      {"video then cover", video, {"obj-v", "obj-c"}},
      {"text", HostText("hi"), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(collectResourceObjectIds(c.msg), c.ids);
  }
}

TEST(SendRecord, NotBuiltWithoutAnEngine) {
  vymodel::Message host = HostText("x");
  auto inst = std::make_shared<core::CoreInstance>(nullptr, "0000aa02");
  // Each missing argument, be it engine, instance or message, ends in the same not-ready error, so
  // a caller cannot tell from the code which one was absent.
  EXPECT_EQ(CodeOf(buildSendMsgStruct(nullptr, inst.get(), &host).error()), errcode::kCoreNotReady);
  EXPECT_EQ(CodeOf(buildSendMsgStruct(nullptr, nullptr, &host).error()), errcode::kCoreNotReady);
  EXPECT_EQ(CodeOf(buildSendMsgStruct(nullptr, inst.get(), nullptr).error()), errcode::kCoreNotReady);
}

TEST(MemosSpace, BoundToMainWhileSendingThenRestored) {
  // An outer space is bound first so that the test can tell restoring the previous space from
  // merely clearing it.
  ccontext::NotifySpaceBinding outer("s-outer");
  vymodel::Message memo = HostText("note");
  memo.convType = 200;
  memo.spaceId = "elsewhere";
  {
    // The result has to be kept in a named variable: the space is bound for as long as that object
    // lives. The call also rewrites the message's own space, which is why "elsewhere" becomes
    // "main".
    auto binding = bindMemosSendSpace(memo);
    EXPECT_EQ(memo.spaceId, "main");
    EXPECT_EQ(ccontext::NotifySpaceOfG(), "main");
  }
  EXPECT_EQ(ccontext::NotifySpaceOfG(), "s-outer");

  vymodel::Message single = HostText("hi");
  single.spaceId = "s1";
  {
    auto binding = bindMemosSendSpace(single);
    // For other conversation types nothing is bound and the message is left untouched, so the
    // caller's space stays in force.
    EXPECT_FALSE(binding.bound());
    EXPECT_EQ(single.spaceId, "s1");
    EXPECT_EQ(ccontext::NotifySpaceOfG(), "s-outer");
  }
}

TEST(FailedCopy, MarkedFailedAndOwn) {
  auto inst = std::make_shared<core::CoreInstance>(nullptr, "0000aa03");
  vymodel::Message withText = HostText("kept");
  // Set to the opposite of what is expected, so the result proves that the copy is forced to be
  // the user's own and does not merely inherit the flag.
  withText.isSelf = false;
  withText.status = 1;
  const auto failed = failedChangedMessage(*inst, withText);
  EXPECT_EQ(failed.status, 3);
  EXPECT_TRUE(failed.isSelf);
  ASSERT_TRUE(failed.textElem);
  EXPECT_EQ(failed.textElem->text, "kept");

  // Nothing to show and nothing stored: the bare copy, still marked.
  vymodel::Message bare;
  bare.msgId = "m-bare";
  const auto marked = failedChangedMessage(*inst, bare);
  EXPECT_EQ(marked.msgId, "m-bare");
  EXPECT_EQ(marked.status, 3);
  EXPECT_TRUE(marked.isSelf);
}

TEST(PushedMessage, UnreadableOrHiddenGivesNothing) {
  // Three separate reasons for no message: text that is not JSON, a session type that is not
  // known, and a record hidden by msgKind 1. A null instance is accepted throughout.
  EXPECT_FALSE(ombrixMessageToVY(nullptr, "{not json"));
  EXPECT_FALSE(ombrixMessageToVY(nullptr, R"({"clientMsgID":"c","sessionType":999,"contentType":101})"));
  EXPECT_FALSE(ombrixMessageToVY(nullptr, R"({"clientMsgID":"c","sessionType":100,"msgKind":1,"contentType":101})"));
  // Shows the fallbacks together: the empty client id gives way to the server's "s9", the status 9
  // becomes 2, and with no instance to ask about receive options or switches the message reminds.
  auto shown = ombrixMessageToVY(
      nullptr,
      R"({"clientMsgID":"","serverMsgID":"s9","sessionType":100,"sendID":"u2","recvID":"me","contentType":101,"status":9,"textElem":{"text":"hi"}})");
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->msgId, "s9");
  EXPECT_EQ(shown->status, 2);
  EXPECT_EQ(shown->elemType, 1);
  EXPECT_TRUE(shown->isRemind);
}

}  // namespace
}  // namespace pc::api_impl::msg_send
