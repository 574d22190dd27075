/*
 * Checks the one-line preview shown for a conversation's latest message, and the reading of that
 * message back from its stored JSON. Small builders make a message from the peer "u2" and fill one
 * element. Tables then pass each message to latestMsgPreviewText with the account "me", a
 * conversation type, a show name and a sender name for groups. Expected texts include translated
 * labels, so both preview tests set English before they build anything.
 */
#include <gtest/gtest.h>

#include "export/api_impl/conv/item/conv_preview.h"
#include "pkg/i18n/i18n.h"

namespace pc::api_impl::conv_item {
namespace {

using sdk_struct::MsgStruct;

// The sender differs from the account "me", so the message counts as someone else's. No element is
// filled, and cases that use this result directly therefore test a message whose element is
// absent.
MsgStruct FromPeer(int32_t contentType) {
  MsgStruct m;
  m.SendID = "u2";
  m.ContentType = contentType;
  m.Status = 2;
  return m;
}

MsgStruct Text(std::string text) {
  MsgStruct m = FromPeer(101);
  m.TextElem.emplace().Text = std::move(text);
  return m;
}

// Folder cases start here as well: a folder is a 105 message whose extension JSON holds vyElemType
// 17.
MsgStruct File(std::string name) {
  MsgStruct m = FromPeer(105);
  m.FileElem.emplace().FileName = std::move(name);
  return m;
}

MsgStruct Location(std::string title) {
  MsgStruct m = FromPeer(109);
  m.LocationElem.emplace().Title = std::move(title);
  return m;
}

TEST(ConvPreview, LatestMessageForms) {
  i18n::SetCurrentLanguage("en-US");
  MsgStruct own = Text("mine");
  own.SendID = "me";
  // Status 6 must hide the text, so "gone" may not appear in the preview.
  MsgStruct revoked = Text("gone");
  revoked.Status = 6;
  MsgStruct textInContent = FromPeer(101);
  textInContent.Content = R"({"text":"from content"})";
  // An element holding only spaces counts as missing, so the text comes from Content and the
  // preview is "kept".
  MsgStruct blankText = Text("  ");
  blankText.Content = R"({"text":"kept"})";
  MsgStruct at = FromPeer(106);
  at.AtTextElem.emplace().Text = "@me hi";
  // The element exists but its text is empty. The preview must then be wholly empty, not a bare
  // "Alice: ".
  MsgStruct emptyAt = FromPeer(106);
  emptyAt.AtTextElem.emplace();
  MsgStruct notice = FromPeer(1501);
  // A long show name is cut to 12 characters plus "...", so the 20 letters a to t become
  // "abcdefghijkl...". Each line break character turns into one space, which is why "\r\n" leaves
  // two. Message text keeps its outer spaces, while file names and location titles are trimmed.
  const struct {
    const char* name;
    MsgStruct msg;
    int32_t convType;
    const char* showName;
    const char* preview;
  } cases[] = {
      {"peer text in a single chat", Text("hello"), 100, "Alice", "Alice: hello"},
      {"text kept untrimmed", Text(" hi "), 100, "Alice", "Alice:  hi "},
      {"own text", own, 100, "Alice", "mine"},
      {"text from the content", textInContent, 100, "Alice", "Alice: from content"},
      {"blank element, text in the content", blankText, 100, "", "kept"},
      {"image, long show name", FromPeer(102), 100, "abcdefghijklmnopqrst", "abcdefghijkl...: [Image]"},
      {"voice", FromPeer(103), 100, "", "[Voice]"},
      {"video", FromPeer(104), 100, "", "[Video]"},
      {"file with its name and no blank", File(" report.pdf "), 100, "", "[File]report.pdf"},
      {"file without a name", File(""), 100, "", "[File]"},
      {"file without its element", FromPeer(105), 100, "", "[File]"},
      {"location with a title", Location(" Harbour "), 100, "", "[Location] Harbour"},
      {"location without a title", Location(""), 100, "", "[Location]"},
      {"at-mention", at, 100, "Alice", "Alice: @me hi"},
      {"empty at-mention", emptyAt, 100, "Alice", ""},
      {"line breaks on one line", Text("a\nb\r\nc"), 100, "", "a b  c"},
      {"revoked, without the sender's name", revoked, 100, "Alice", "The sender recalled a message"},
      {"notification", notice, 100, "Alice", ""},
      {"merge", FromPeer(107), 100, "Alice", ""},
      {"card", FromPeer(108), 100, "Alice", ""},
      {"face", FromPeer(115), 100, "Alice", ""},
      {"group without the sender's name", Text("hi"), 101, "Team", "hi"},
      {"memos", Text("note"), 200, "My Memos", "note"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(latestMsgPreviewText(&c.msg, {"me", c.convType, c.showName, ""}), c.preview);
  }
  EXPECT_EQ(latestMsgPreviewText(nullptr, {"me", 100, "Alice", ""}), "");
  const MsgStruct inGroup = Text("hi");
  // A recall by the account itself gets its own wording, and the sender name "Me" is not put in
  // front.
  MsgStruct ownRevoked = Text("x");
  ownRevoked.SendID = "me";
  ownRevoked.SessionType = 101;
  ownRevoked.Status = 6;
  EXPECT_EQ(latestMsgPreviewText(&ownRevoked, {"me", 101, "Team", "Me"}), "You recalled a message");
  // In a group the prefix comes from the fourth value, "Bob", and not from the show name "Team".
  EXPECT_EQ(latestMsgPreviewText(&inGroup, {"me", 101, "Team", "Bob"}), "Bob: hi");
}

TEST(ConvPreview, FolderCustomAnnouncementAndNotificationForms) {
  i18n::SetCurrentLanguage("en-US");
  // The mark in LocalEx turns "[File]" into "[Folder]", and the name is trimmed to "docs".
  MsgStruct folder = File(" docs ");
  folder.LocalEx = R"({"vyElemType":17})";
  MsgStruct folderBySender = File("pics");
  folderBySender.Ex = R"({"vyElemType":17})";
  // The summary has 26 letters and 10 digits, 36 characters. The cut keeps 30, ending at "0123",
  // and adds no dots, unlike a long show name.
  MsgStruct custom = FromPeer(110);
  custom.CustomElem.emplace().Data = R"({"customId":"c","summary":"abcdefghijklmnopqrstuvwxyz0123456789"})";
  MsgStruct customFallback = FromPeer(110);
  customFallback.CustomElem.emplace().Data = "plain words";
  // The stored latest message may carry its element only in its content.
  MsgStruct customInContent = FromPeer(110);
  // The data field is itself JSON inside a string, so the summary is reached only after a second
  // parse.
  customInContent.Content = R"({"data":"{\"summary\":\"Poll\"}","description":""})";
  MsgStruct fileInContent = FromPeer(105);
  fileInContent.Content = R"({"fileName":"a.txt","fileSize":3})";
  MsgStruct locationMerged = Location("  ");
  locationMerged.Content = R"({"title":"Pier","description":"d"})";
  MsgStruct announcement = FromPeer(1519);
  announcement.NotificationElem.emplace().Detail = R"({"content":" Be kind "})";
  MsgStruct bareAnnouncement = FromPeer(1519);
  // Type 1501 gives an empty preview without a detail; here the detail's text is shown, with no
  // sender prefix.
  MsgStruct notification = FromPeer(1501);
  notification.Content = R"({"detail":"{\"text\":\"Carl joined\"}"})";
  const struct {
    const char* name;
    MsgStruct msg;
    const char* preview;
  } cases[] = {
      {"folder by the local extension", folder, "Alice: [Folder]docs"},
      {"folder by the sender's extension", folderBySender, "Alice: [Folder]pics"},
      {"custom summary cut at 30", custom, "Alice: abcdefghijklmnopqrstuvwxyz0123"},
      {"custom without a summary", customFallback, "Alice: [New message]"},
      {"custom element in the content", customInContent, "Alice: Poll"},
      {"file element in the content", fileInContent, "Alice: [File]a.txt"},
      {"blank title filled from the content", locationMerged, "Alice: [Location] Pier"},
      {"announcement", announcement, "Alice: Announcement: Be kind"},
      {"announcement without text", bareAnnouncement, "Alice: Announcement"},
      {"notification, without the sender's name", notification, "Carl joined"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(latestMsgPreviewText(&c.msg, {"me", 100, "Alice", ""}), c.preview);
  }
  EXPECT_EQ(groupNoticePreviewText("  "), "Announcement");
}

TEST(ConvPreview, StoredMessages) {
  EXPECT_FALSE(readStoredLatestMsg("").has_value());
  EXPECT_FALSE(readStoredLatestMsg("  ").has_value());
  EXPECT_FALSE(readStoredLatestMsg("{broken").has_value());
  // This is valid JSON, but a status of the wrong type rejects the whole message instead of
  // leaving a default value.
  EXPECT_FALSE(readStoredLatestMsg(R"({"status":"two"})").has_value());
  auto m = readStoredLatestMsg(R"({"sendID":"u2","contentType":101,"status":2,"textElem":{"text":"hi"}})");
  // Stops the test before the next line would dereference an empty optional.
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->TextElem->Text, "hi");
}

}  // namespace
}  // namespace pc::api_impl::conv_item
