/*
 * Checks the conversions between the wire message, the in-memory message and the stored chat log
 * row. Content travels as JSON text: PopulateMsgStructByContentType turns it into the typed
 * element that matches the content type, and storing writes that element back as text. Messages
 * from the wire are decrypted first, which needs the message secret that WireConversionTest
 * installs. Content that cannot be decrypted or parsed does not stop a conversion; the message
 * comes back with the rest of its fields.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "pkg/converter/converter.h"
#include "pkg/msgcrypt/msgcrypt.h"

namespace pc::converter {
namespace {

using protocol::sdkws::MsgData;
using sdk_struct::MsgStruct;

// Builds a message that is still undecoded: type and JSON text are set, and no typed element
// exists yet.
MsgStruct WithContent(int32_t type, std::string content, std::string attached = "") {
  MsgStruct m;
  m.ContentType = type;
  m.Content = std::move(content);
  m.AttachedInfo = std::move(attached);
  return m;
}

TEST(PopulateMsgStructByContentType, EachContentTypeFillsItsElement) {
  struct Case {
    int32_t type;
    std::string content;
    std::function<bool(const MsgStruct&)> check;
  };
  // Each row pairs a content type with sample JSON and a check of the element it should fill.
  // Several types can share an element: 110, 119 and 120 all fill the custom one, while 1501 and
  // 2101 both fill the notification one.
  const Case cases[] = {
      {101, R"({"text":"hi"})", [](const MsgStruct& m) { return m.TextElem && m.TextElem->Text == "hi"; }},
      {102, R"({"bigPicture":{"width":3}})", [](const MsgStruct& m) { return m.PictureElem && m.PictureElem->BigPicture->Width == 3; }},
      {103, R"({"duration":4})", [](const MsgStruct& m) { return m.SoundElem && m.SoundElem->Duration == 4; }},
      {104, R"({"videoSize":5})", [](const MsgStruct& m) { return m.VideoElem && m.VideoElem->VideoSize == 5; }},
      {105, R"({"fileName":"f"})", [](const MsgStruct& m) { return m.FileElem && m.FileElem->FileName == "f"; }},
      {106, R"({"text":"@b","atUserList":["b"]})", [](const MsgStruct& m) { return m.AtTextElem && m.AtTextElem->AtUserList.size() == 1; }},
      {107, R"({"title":"t","multiMessage":[{"clientMsgID":"x"}]})", [](const MsgStruct& m) { return m.MergeElem && m.MergeElem->MultiMessage.at(0).ClientMsgID == "x"; }},
      {108, R"({"userID":"u"})", [](const MsgStruct& m) { return m.CardElem && m.CardElem->UserID == "u"; }},
      {109, R"({"latitude":1.5})", [](const MsgStruct& m) { return m.LocationElem && m.LocationElem->Latitude == 1.5; }},
      {110, R"({"data":"d"})", [](const MsgStruct& m) { return m.CustomElem && m.CustomElem->Data == "d"; }},
      {119, R"({"data":"d"})", [](const MsgStruct& m) { return m.CustomElem && !m.NotificationElem; }},
      {120, R"({"data":"d"})", [](const MsgStruct& m) { return m.CustomElem.has_value(); }},
      {113, R"({"msgTips":"yes"})", [](const MsgStruct& m) { return m.TypingElem && m.TypingElem->MsgTips == "yes"; }},
      {115, R"({"index":2})", [](const MsgStruct& m) { return m.FaceElem && m.FaceElem->Index == 2; }},
      {117, R"({"text":"a"})", [](const MsgStruct& m) { return m.AdvancedTextElem && m.AdvancedTextElem->Text == "a"; }},
      {118, R"({"content":"# x"})", [](const MsgStruct& m) { return m.MarkdownTextElem && m.MarkdownTextElem->Content == "# x"; }},
      {1501, R"({"detail":"{\"group\":{}}"})", [](const MsgStruct& m) { return m.NotificationElem && m.NotificationElem->Detail == R"({"group":{}})"; }},
      {2101, R"({"detail":"x"})", [](const MsgStruct& m) { return m.NotificationElem && !m.TextElem; }},
  };
  for (const auto& c : cases) {
    MsgStruct m = WithContent(c.type, c.content);
    EXPECT_EQ(PopulateMsgStructByContentType(m), nullptr) << c.type;
    EXPECT_TRUE(c.check(m)) << c.type;
    // Decoding moves the content into the element and empties the text, so the written JSON has no
    // "content" key either. The attached-info element is created even though these messages have
    // no attached text.
    EXPECT_TRUE(m.Content.empty()) << c.type;
    EXPECT_TRUE(m.AttachedInfoElem) << c.type;
    EXPECT_FALSE(nlohmann::json::parse(jsonx::Write(m)).contains("content")) << c.type;
  }
}

TEST(PopulateMsgStructByContentType, BadContentKeepsWhatWasReadAndReportsTheError) {
  // Empty text is not valid JSON, so an error is returned. The typed element and the attached-info
  // element exist all the same, so code that reads them after a failure still finds them.
  MsgStruct empty = WithContent(101, "");  // a failed decryption leaves this
  const auto err = PopulateMsgStructByContentType(empty);
  ASSERT_NE(err, nullptr);
  EXPECT_NE(errs::Text(err).find("json Unmarshal failed"), std::string::npos);
  EXPECT_TRUE(empty.TextElem);
  EXPECT_TRUE(empty.AttachedInfoElem);
  EXPECT_TRUE(empty.Content.empty());

  // The file size has the wrong type, which is reported, but the file name that was read stays in
  // the element.
  MsgStruct partly = WithContent(105, R"({"fileName":"f","fileSize":"big"})");
  EXPECT_NE(PopulateMsgStructByContentType(partly), nullptr);
  ASSERT_TRUE(partly.FileElem);
  EXPECT_EQ(partly.FileElem->FileName, "f");
}

TEST(PopulateMsgStructByContentType, AttachedInfoNullEmptyOrBadGivesAnEmptyElementWithoutError) {
  // Unlike bad content, unusable attached info is not reported to the caller. All three inputs
  // give an element equal to a default one, compared here through its written JSON.
  for (const std::string attached : {"", "null", "{not json"}) {
    MsgStruct m = WithContent(101, R"({"text":"x"})", attached);
    EXPECT_EQ(PopulateMsgStructByContentType(m), nullptr) << attached;
    ASSERT_TRUE(m.AttachedInfoElem) << attached;
    EXPECT_EQ(jsonx::Write(*m.AttachedInfoElem), jsonx::Write(sdk_struct::AttachedInfoElem{})) << attached;
  }
  MsgStruct m = WithContent(101, R"({"text":"x"})", R"({"isPrivateChat":true,"hasReadTime":9})");
  ASSERT_EQ(PopulateMsgStructByContentType(m), nullptr);
  EXPECT_TRUE(m.AttachedInfoElem->IsPrivateChat);
  EXPECT_EQ(m.AttachedInfoElem->HasReadTime, 9);
}

TEST(MsgStructToLocalChatLog, StoresTheStorageFormAndTheGroupAsReceiver) {
  MsgStruct m;
  m.ClientMsgID = "c";
  m.ServerMsgID = "s";
  m.SendID = "a";
  m.RecvID = "b";
  m.GroupID = "g";
  m.SessionType = 101;
  m.ContentType = 105;
  // The element holds local data, a path and a UUID, beside the object id. The expected row below
  // contains only the object id and the file size, even though that size is 0.
  auto& file = m.FileElem.emplace();
  file.FilePath = "/local";
  file.ObjectId = "o";
  file.UUID = "u";
  m.IsRead = true;
  m.Status = 3;
  m.Seq = 9007199254740993;
  m.UiSeq = 4;
  m.SendTime = 5;
  m.CreateTime = 6;
  m.Ex = "ex";
  m.LocalEx = "lx";
  m.MsgKind = 1;
  m.ProviderId = "p";
  m.ObjectKey = "k";
  const auto row = MsgStructToLocalChatLog(m);
  // For session type 101 the group id takes the receiver column, so "g" is stored instead of "b".
  // Further down, type 100 keeps the receiver "b".
  EXPECT_EQ(row.RecvID, "g");
  EXPECT_EQ(row.Content, R"({"objectId":"o","fileSize":0})");
  // A missing attached-info element is stored as the JSON word null, not as an empty string.
  EXPECT_EQ(row.AttachedInfo, "null");
  EXPECT_TRUE(row.ReadReceipt);
  EXPECT_EQ(row.Status, 3);
  EXPECT_EQ(row.Seq, 9007199254740993);
  EXPECT_EQ(row.UiSeq, 4);
  EXPECT_EQ(row.Ex, "ex");
  EXPECT_EQ(row.LocalEx, "lx");
  EXPECT_EQ(row.MsgKind, 1);
  EXPECT_EQ(row.ProviderId, "p");
  // The conversion does not fill the space and conversation columns; they stay at their defaults
  // in the returned row.
  EXPECT_TRUE(row.SpaceId.empty() && row.ConvId.empty() && row.ConvType == 0);
  // Local data is left out of the stored text only. The message passed in still has its path
  // afterwards.
  EXPECT_EQ(m.FileElem->FilePath, "/local");

  m.SessionType = 100;
  m.AttachedInfoElem.emplace().HasReadTime = 7;
  const auto single = MsgStructToLocalChatLog(&m);
  ASSERT_TRUE(single);
  EXPECT_EQ(single->RecvID, "b");
  EXPECT_NE(single->AttachedInfo.find(R"("hasReadTime":7)"), std::string::npos);
  EXPECT_FALSE(MsgStructToLocalChatLog(static_cast<const MsgStruct*>(nullptr)));

  // A text message without its text element also stores the JSON word null as its content.
  MsgStruct noText;
  noText.ContentType = 101;
  EXPECT_EQ(MsgStructToLocalChatLog(noText).Content, "null");
}

class WireConversionTest : public ::testing::Test {
 protected:
  // The secret source is shared by the whole process, so it is installed before each wire test and
  // removed again afterwards.
  void SetUp() override { msgcrypt::SetMsgSecretSource([] { return std::string("wire-secret"); }); }
  void TearDown() override { msgcrypt::SetMsgSecretSource(nullptr); }

  // Receiver and group are both set whatever the session type, so a test can tell from the result
  // which of them was used.
  static MsgData Wire(int32_t sessionType, std::string content) {
    MsgData w;
    w.ClientMsgID = "cid";
    w.ServerMsgID = "sid";
    w.SendID = "a";
    w.RecvID = "b";
    w.GroupID = "g";
    w.SessionType = sessionType;
    w.ContentType = 101;
    w.MsgFrom = 100;
    w.Content = std::move(content);
    w.TSeq = 9007199254740993;
    w.UiSeq = 12;
    w.SendTime = 1000;
    w.CreateTime = 999;
    w.Status = 1;
    w.IsRead = true;
    w.SpaceId = "sp";
    w.AttachedInfo = "null";
    w.Ex = "ex";
    w.SenderNickname = "Ann";
    w.SenderPlatformID = 5;
    w.ProviderId = "p";
    w.ObjectKey = "k";
    return w;
  }
};

TEST_F(WireConversionTest, MsgDataToMsgStructDecryptsAndCopies) {
  MsgData w = Wire(100, R"({"text":"hi"})");
  w.OfflinePushInfo.Mut().Title = "push";
  // Encryption and conversion are given the same share text, so the round trip has to return the
  // original content.
  ASSERT_EQ(msgcrypt::EncryptMsgData(&w, "share"), nullptr);
  MsgStruct m = MsgDataToMsgStruct(w, "share");
  EXPECT_EQ(w.Crypt, 0);  // decrypted in place
  // The content is decrypted but still JSON text here. Decoding it into a typed element is a
  // separate step, done by PopulateMsgStructByContentType.
  EXPECT_EQ(m.Content, R"({"text":"hi"})");
  EXPECT_EQ(m.Seq, 9007199254740993);
  EXPECT_EQ(m.UiSeq, 12);
  EXPECT_EQ(m.Status, 1);
  EXPECT_TRUE(m.IsRead);
  EXPECT_EQ(m.SpaceId, "sp");
  EXPECT_EQ(m.GroupID, "g");
  EXPECT_EQ(m.SenderNickname, "Ann");
  EXPECT_EQ(m.SenderPlatformID, 5);
  ASSERT_TRUE(m.OfflinePush);
  EXPECT_EQ(m.OfflinePush->Title, "push");
  EXPECT_TRUE(m.LocalEx.empty());
  // The message carried no mention list, so no mention element is created.
  EXPECT_FALSE(m.AtTextElem);
  EXPECT_FALSE(MsgDataToMsgStruct(static_cast<MsgData*>(nullptr), ""));
}

TEST_F(WireConversionTest, FailedDecryptionGoesOnWithEmptyContent) {
  MsgData w = Wire(100, "not base64 !");
  // The message is marked as encrypted but its content is not valid base64, so decryption fails.
  // The content is emptied in the wire message and in the result, while fields such as the client
  // message id are still copied.
  w.Crypt = 1;
  MsgStruct m = MsgDataToMsgStruct(w, "");
  EXPECT_TRUE(m.Content.empty());
  EXPECT_TRUE(w.Content->empty());
  EXPECT_EQ(m.ClientMsgID, "cid");
  // The failed decryption only becomes visible as an error here, because the empty content cannot
  // be parsed.
  EXPECT_NE(PopulateMsgStructByContentType(m), nullptr);

  MsgData unsupported = Wire(100, "x");
  // An unsupported encryption mode is treated the same way, here on the path to a stored row: the
  // content ends up empty.
  unsupported.Crypt = 2;
  EXPECT_TRUE(MsgDataToLocalChatLog(unsupported, "").Content.empty());
}

TEST_F(WireConversionTest, MentionsOfATextMessageSurviveDecoding) {
  MsgData w = Wire(101, R"({"text":"hi @b"})");
  // The mention list travels beside the content, not inside it. The conversion puts it into the
  // mention element straight away, before the content is decoded.
  w.AtUserIDList = std::vector<std::string>{"b", "c"};
  MsgStruct m = MsgDataToMsgStruct(w, "");
  ASSERT_TRUE(m.AtTextElem);
  EXPECT_EQ(m.AtTextElem->AtUserList, (std::vector<std::string>{"b", "c"}));
  // The element has no text at this point, and the written JSON leaves the text key out
  // altogether.
  EXPECT_EQ(jsonx::Write(*m.AtTextElem), R"({"atUserList":["b","c"],"isAtSelf":false})");
  // Decoding a plain text message fills the text element and must not reset the mention element
  // set earlier.
  ASSERT_EQ(PopulateMsgStructByContentType(m), nullptr);
  EXPECT_EQ(m.TextElem->Text, "hi @b");
  ASSERT_TRUE(m.AtTextElem);
  EXPECT_EQ(m.AtTextElem->AtUserList.size(), 2u);
}

TEST_F(WireConversionTest, MsgDataToLocalChatLogMapsStatusAndGroupReceiver) {
  struct Case {
    int32_t wire;
    int32_t stored;
  };
  // Wire status 0 to 3 are all stored as 2, while 4, 6 and 7 are kept as they are.
  const Case cases[] = {{0, 2}, {1, 2}, {2, 2}, {3, 2}, {4, 4}, {6, 6}, {7, 7}};
  for (const auto& c : cases) {
    MsgData w = Wire(100, "{}");
    w.Status = c.wire;
    EXPECT_EQ(MsgDataToLocalChatLog(w, "").Status, c.stored) << c.wire;
  }
  MsgData g = Wire(101, R"({"text":"x"})");
  ASSERT_EQ(msgcrypt::EncryptMsgData(&g, ""), nullptr);
  const auto row = MsgDataToLocalChatLog(g, "");
  // As with an in-memory message, a row of session type 101 takes the group id as its receiver,
  // although the wire message also names "b".
  EXPECT_EQ(row.RecvID, "g");
  EXPECT_EQ(row.Content, R"({"text":"x"})");
  EXPECT_EQ(row.Seq, 9007199254740993);
  // The read flag of the wire message is stored in the read receipt column.
  EXPECT_TRUE(row.ReadReceipt);
  EXPECT_EQ(row.AttachedInfo, "null");
  EXPECT_TRUE(row.SpaceId.empty() && row.ConvId.empty() && row.LocalEx.empty());
}

TEST(LocalChatLogToMsgStruct, DecodesAndNamesTheGroup) {
  model_struct::LocalChatLog row;
  row.ClientMsgID = "c";
  row.SessionType = 101;
  row.RecvID = "g";
  row.ContentType = 101;
  row.Content = R"({"text":"hi"})";
  row.AttachedInfo = R"({"hasReadTime":3})";
  row.ReadReceipt = true;
  row.LocalEx = "lx";
  row.SpaceId = "sp";
  // Reading a row copies and decodes in a single call, so the typed elements are ready and the
  // content text is already empty. The receiver "g" is also used as the group id because of
  // session type 101.
  MsgStruct m = LocalChatLogToMsgStruct(row);
  EXPECT_EQ(m.GroupID, "g");
  EXPECT_EQ(m.TextElem->Text, "hi");
  EXPECT_EQ(m.AttachedInfoElem->HasReadTime, 3);
  EXPECT_TRUE(m.Content.empty());
  EXPECT_TRUE(m.IsRead);
  EXPECT_EQ(m.LocalEx, "lx");
  EXPECT_EQ(m.SpaceId, "sp");

  row.Content = "garbage";
  // With session type 100 the receiver is not taken for a group, so the group id stays empty
  // although the row still holds "g".
  row.SessionType = 100;
  MsgStruct bad = LocalChatLogToMsgStruct(row);  // logged, still returned
  EXPECT_EQ(bad.ClientMsgID, "c");
  EXPECT_TRUE(bad.GroupID.empty());
  // The content could not be parsed, yet the text element exists, so callers can still read it
  // from such a message.
  EXPECT_TRUE(bad.TextElem);
}

}  // namespace
}  // namespace pc::converter
