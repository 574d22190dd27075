/*
 * Checks how message records are written as JSON and read back, and the small helpers for sender
 * avatars and list order. Zero records pin down the keys that are written even when empty, while
 * one densely filled message goes through write, read and write again and must give the same text.
 * Separate cases cover how the reader matches keys. The tests share no state: each builds its own
 * records, and FullMessage returns a fresh one by value.
 */
#include <gtest/gtest.h>

#include "sdk_struct/msg_struct.h"

namespace pc::sdk_struct {
namespace {

// Zero records show exactly which keys are always written and which are left out when empty.
TEST(ElementJson, ZeroRecordsWriteOnlyTheKeysThatAreNeverOmitted) {
  struct Case {
    const char* name;
    std::string got;
    const char* want;
  };
  // The whole text is compared, so the order of the keys counts as well as their presence. In
  // AttachedInfoElem the zero groupHasReadInfo is written in full, as is the avatar in CardElem,
  // whereas the element records of MsgStruct are left out while they are absent.
  const Case cases[] = {
      {"TextElem", jsonx::Write(TextElem{}), R"({"text":""})"},
      {"PictureBaseInfo", jsonx::Write(PictureBaseInfo{}), R"({"size":0,"width":0,"height":0})"},
      {"PictureElem", jsonx::Write(PictureElem{}), R"({})"},
      {"SoundElem", jsonx::Write(SoundElem{}), R"({"dataSize":0,"duration":0})"},
      {"VideoElem", jsonx::Write(VideoElem{}),
       R"({"videoSize":0,"duration":0,"snapshotSize":0,"snapshotWidth":0,"snapshotHeight":0})"},
      {"FileElem", jsonx::Write(FileElem{}), R"({"fileSize":0})"},
      {"AtTextElem", jsonx::Write(AtTextElem{}), R"({"isAtSelf":false})"},
      {"AtInfo", jsonx::Write(AtInfo{}), R"({})"},
      {"MergeElem", jsonx::Write(MergeElem{}), R"({})"},
      {"MessageEntity", jsonx::Write(MessageEntity{}), R"({"offset":0,"length":0})"},
      {"CardElem", jsonx::Write(CardElem{}),
       R"({"userID":"","nickname":"","avatar":{"providerId":"","objectKey":""},"ex":""})"},
      {"LocationElem", jsonx::Write(LocationElem{}), R"({"longitude":0,"latitude":0})"},
      {"CustomElem", jsonx::Write(CustomElem{}), R"({})"},
      {"TypingElem", jsonx::Write(TypingElem{}), R"({})"},
      {"FaceElem", jsonx::Write(FaceElem{}), R"({"index":0})"},
      {"AdvancedTextElem", jsonx::Write(AdvancedTextElem{}), R"({})"},
      {"MarkdownTextElem", jsonx::Write(MarkdownTextElem{}), R"({"content":""})"},
      {"NotificationElem", jsonx::Write(NotificationElem{}), R"({})"},
      {"AttachedInfoElem", jsonx::Write(AttachedInfoElem{}),
       R"({"groupHasReadInfo":{"hasReadCount":0,"groupMemberCount":0},"isPrivateChat":false,"burnDuration":0,)"
       R"("hasReadTime":0,"isEncryption":false,"inEncryptStatus":false})"},
      {"GroupHasReadInfo", jsonx::Write(GroupHasReadInfo{}), R"({"hasReadCount":0,"groupMemberCount":0})"},
      {"UploadProgress", jsonx::Write(UploadProgress{}), R"({"total":0,"save":0,"current":0,"uploadID":""})"},
      {"ImageInfo", jsonx::Write(ImageInfo{}), R"({"x":0,"y":0,"size":0})"},
      {"MsgStruct", jsonx::Write(MsgStruct{}),
       R"({"createTime":0,"sendTime":0,"sessionType":0,"msgFrom":0,"contentType":0,"senderPlatformID":0,)"
       R"("tSeq":0,"uiSeq":0,"isRead":false,"status":0})"},
      {"MessageRevoked", jsonx::Write(MessageRevoked{}),
       R"({"revokerID":"","revokerRole":0,"clientMsgID":"","revokerNickname":"","revokeTime":0,)"
       R"("sourceMessageSendTime":0,"sourceMessageSendID":"","sourceMessageSenderNickname":"","sessionType":0,)"
       R"("tSeq":0,"uiSeq":0,"serverMsgId":"","ex":"","isAdminRevoke":false})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

// Fills many element records of one message at once, so a single round trip covers them all. Add
// new fields here with a value that is not their zero, because a zero one may be left out of the
// JSON and then proves nothing.
MsgStruct FullMessage() {
  MsgStruct m;
  m.ClientMsgID = "c1";
  m.ServerMsgID = "s1";
  m.CreateTime = 1700000000001;
  m.SendTime = 1700000000002;
  m.SessionType = 101;
  m.SpaceId = "sp";
  m.SendID = "u1";
  m.RecvID = "u2";
  m.MsgFrom = 100;
  m.ContentType = 106;
  m.SenderPlatformID = 5;
  m.SenderNickname = "Ann";
  m.ProviderId = "p";
  m.ObjectKey = "k";
  m.MsgKind = 1;
  m.GroupID = "g1";
  m.Content = R"({"text":"x"})";
  m.Seq = 9007199254740993;  // above 2^53: must stay exact
  m.UiSeq = -7;
  m.IsRead = true;
  m.Status = 2;
  // The record has to be created before its fields are reached through the arrow.
  m.OfflinePush.emplace();
  m.OfflinePush->Title = "t";
  m.OfflinePush->IOSBadgeCount = true;
  // A string that contains the word null, not a missing value. If it were read back as absent, the
  // second write would differ from the first.
  m.AttachedInfo = "null";
  m.Ex = "ex";
  m.LocalEx = R"({"peerRead":1})";
  auto& text = m.TextElem.emplace();
  text.Text = "hello <b>";
  text.Trans = true;
  text.Origin.emplace().text = "orig";
  text.Actions.push_back({.start = 1, .end = 3, .type = 2, .content = {{"url", "https://x"}}});
  text.I18nActions.push_back({.name = "n", .text = "t", .i18nText = "", .url = "u"});
  text.RefMsgId = "r1";
  text.RefMessage.emplace().msgId = "r1";
  auto& at = m.AtTextElem.emplace();
  at.Text = "hi @b";
  at.AtUserList = {"b"};
  at.AtUsersInfo = {{.AtUserID = "b", .GroupNickname = "Bee"}};
  at.IsAtSelf = true;
  // The quoted message is a full MsgStruct inside an element of another one, so this also
  // exercises recursive writing and reading.
  auto& quoted = at.QuoteMessage.emplace();
  quoted.ClientMsgID = "q1";
  quoted.ContentType = 101;
  quoted.TextElem.emplace().Text = "quoted";
  auto& merge = m.MergeElem.emplace();
  merge.Title = "chat";
  merge.AbstractList = {"a: 1"};
  // The first entry stays a zero message on purpose. It must keep its place in the list, so that
  // m2 is still found at position 1 after reading.
  merge.MultiMessage.resize(2);
  merge.MultiMessage[1].ClientMsgID = "m2";
  merge.MessageEntityList = {{.Type = "link", .Offset = 1, .Length = 2, .Url = "u", .Ex = ""}};
  auto& pic = m.PictureElem.emplace();
  pic.SourcePath = "/tmp/a.png";
  pic.BigPicture.emplace().ObjectId = "o";
  pic.BigPicture->Width = 640;
  m.CardElem.emplace().Avatar = {"o", "p", "k"};
  m.LocationElem.emplace().Longitude = 12.5;
  m.FaceElem.emplace().Index = 3;
  m.CustomElem.emplace().Data = "d";
  m.NotificationElem.emplace().Detail = R"({"a":1})";
  m.TypingElem.emplace().MsgTips = "yes";
  auto& att = m.AttachedInfoElem.emplace();
  att.GroupHasReadInfo.HasReadUserIDList = {"u3"};
  att.Progress.emplace().UploadID = "up";
  m.MarkdownTextElem.emplace().Content = "# h";
  m.AdvancedTextElem.emplace().Text = "adv";
  m.SoundElem.emplace().Duration = 4;
  m.VideoElem.emplace().VideoSize = 10;
  m.FileElem.emplace().FileName = "f.txt";
  return m;
}

// Equal text after write, read and write shows that reading loses nothing that was written. It
// cannot show a field that was never written, so some values are also checked directly in the
// record and in the first text.
TEST(MsgStructJson, FullRecordRoundTripsUnchanged) {
  const std::string first = jsonx::Write(FullMessage());
  MsgStruct back;
  ASSERT_EQ(jsonx::Read(first, back), nullptr);
  EXPECT_EQ(jsonx::Write(back), first);
  // A reader that went through a double would round this to 9007199254740992, one less, because
  // doubles hold consecutive integers only up to 2^53.
  EXPECT_EQ(back.Seq, 9007199254740993);
  // Stops the test before the next lines dereference either level.
  ASSERT_TRUE(back.AtTextElem && back.AtTextElem->QuoteMessage);
  EXPECT_EQ(back.AtTextElem->QuoteMessage->TextElem->Text, "quoted");
  ASSERT_EQ(back.MergeElem->MultiMessage.size(), 2u);
  EXPECT_EQ(back.MergeElem->MultiMessage[1].ClientMsgID, "m2");
  ASSERT_TRUE(back.OfflinePush);
  EXPECT_EQ(back.OfflinePush->Title, "t");
  EXPECT_NE(first.find(R"("offlinePush":{"title":"t")"), std::string::npos) << first;
}

// Seq is filled from tseq because its JSON key is tSeq, not the name of the field. The unknown key
// carries a list, so the reader has to skip a whole nested value, and matching without case also
// applies inside textelem. Fields without a key in the text keep their zero value, and element
// records stay absent.
TEST(MsgStructJson, ReadingMatchesKeysWithoutCaseIgnoresUnknownAndKeepsMissingAtZero) {
  MsgStruct m;
  ASSERT_EQ(jsonx::Read(R"({"ClientMsgId":"c","SENDTIME":5,"tseq":7,"whatever":[1,2],"textelem":{"TEXT":"x"}})", m),
            nullptr);
  EXPECT_EQ(m.ClientMsgID, "c");
  EXPECT_EQ(m.SendTime, 5);
  EXPECT_EQ(m.Seq, 7);
  ASSERT_TRUE(m.TextElem);
  EXPECT_EQ(m.TextElem->Text, "x");
  EXPECT_EQ(m.Status, 0);
  EXPECT_FALSE(m.PictureElem);
}

// Both keys match sendID when case is ignored. The one spelled exactly must decide the value.
TEST(MsgStructJson, ExactKeyWinsOverCaseVariant) {
  MsgStruct m;
  ASSERT_EQ(jsonx::Read(R"({"SendId":"loose","sendID":"exact"})", m), nullptr);
  EXPECT_EQ(m.SendID, "exact");
}

// The message has fields only for the provider and the key. The object identifier "obj" is
// therefore dropped when the reference is set, and comes back empty when it is built again.
TEST(MsgStruct, SenderAvatarRefKeepsProviderAndKeyOnly) {
  MsgStruct m;
  m.SetSenderAvatarRef({"obj", "prov", "key"});
  EXPECT_EQ(m.ProviderId, "prov");
  EXPECT_EQ(m.ObjectKey, "key");
  const auto ref = m.SenderAvatarRef();
  EXPECT_EQ(ref.objectId, "");
  EXPECT_EQ(ref.providerId, "prov");
  EXPECT_EQ(ref.objectKey, "key");
}

TEST(NewMsgList, SortsBySendTimeOldestFirst) {
  MsgStruct a, b, c;
  a.SendTime = 30;
  b.SendTime = 10;
  c.SendTime = 20;
  // The list holds pointers to the local records, so sorting moves the pointers and leaves the
  // messages in place. The null entry checks that the comparison copes with a missing message: it
  // sorts before all others, followed by the send times 10, 20 and 30.
  NewMsgList list{&a, &b, nullptr, &c};
  SortNewMsgList(list);
  EXPECT_EQ(list[0], nullptr);
  EXPECT_EQ(list[1], &b);
  EXPECT_EQ(list[2], &c);
  EXPECT_EQ(list[3], &a);
}

}  // namespace
}  // namespace pc::sdk_struct
