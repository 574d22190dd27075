// The message helpers: quote reading, message-id lists, media paths and variants, attachment
// readiness, folder sizes, the forward clone and the stored-message lookup.
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "compat/errcode/errcode.h"
#include "export/api_impl/msg/files/file_profile.h"
#include "export/api_impl/msg/create/forward_clone.h"
#include "export/api_impl/msg/create/local_lookup.h"
#include "export/api_impl/msg/files/message_paths.h"
#include "export/api_impl/msg/create/ref_message.h"
#include "listener_fakes.h"
#include "temp_dir.h"
#include "tools/jsonx/jsonx.h"

namespace pc::api_impl::msg_create_test {
namespace {

using namespace msg_create;
using namespace msg_files;
using nlohmann::json;

// Checks the helpers behind the message calls one by one, mostly with tables whose rows give an
// input and the expected answer. A null expected string in a table stands for "no result", while
// an empty one stands for a result with an empty value. The file tests build real trees under the
// fixture's directory; the clone and lookup tests need a core. Lookup failures are compared by
// number through HelperCode, which answers 0 for an error that is no compat error.
int32_t HelperCode(const errs::Error& err) {
  errcode::CompatErrorPtr ce;
  return errcode::AsCompatError(err, &ce) ? ce->Code : 0;
}

// Wraps the text in depth pairs of brackets: Nested(2, "1") is "[[1]]". Depth 0 returns the text
// unchanged.
std::string Nested(int depth, const std::string& inner) {
  std::string s = inner;
  for (int i = 0; i < depth; ++i) s = "[" + s + "]";
  return s;
}

TEST(QuoteReading, FormsOfTheQuotedMessage) {
  const std::string object = R"({"msgId":" q1 ","sender":"u2","elemType":1,"textElem":{"text":"hello"}})";
  // The rows go from no quote at all, through the object and the same object held in a JSON
  // string, to forms that only a more tolerant reading accepts. "Element only" has an empty msgId
  // and still counts as a quote; a blank msgId with no element does not.
  const struct {
    const char* name;
    std::string raw;
    const char* msgId;  // nullptr: no quote
    const char* text;
  } cases[] = {
      {"absent", "", nullptr, ""},
      {"null", " null ", nullptr, ""},
      {"object", object, " q1 ", "hello"},
      {"JSON text holding it", json(object).dump(), " q1 ", "hello"},
      {"JSON text of null", json("null").dump(), nullptr, ""},
      {"unreadable JSON text", "\"{\\x\"", nullptr, ""},
      {"no body", R"({"msgId":"  ","nickName":"n"})", nullptr, ""},
      {"element only", R"({"fileElem":{"fileName":"a.txt"}})", "", ""},
      // The full reading fails on the wrongly typed member; the slim one still finds the quote.
      {"slim reading", R"({"msgId":"q2","convType":"single","textElem":{"text":"t2"},"elemType":1})", "q2", "t2"},
      {"slim reading, text element unreadable", R"({"msgId":"q3","tSeq":"x","textElem":{"text":5}})", "q3", ""},
      {"nulls inside the text element", R"({"tSeq":"x","textElem":{"text":"t4","i18nActions":[null]}})", "", "t4"},
      {"not an object", "[1,2]", nullptr, ""},
      {"not JSON", "{oops", nullptr, ""},
      // Nulls nested deeper than the walk goes: given up, not recursed into.
      {"deep nulls", R"({"msgId":5,"tSeq":"x","extra":)" + Nested(100, "null") + "}", nullptr, ""},
      {"nesting past the reader's bound", Nested(5000, "1"), nullptr, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto q = parseAttachedRefMessage(c.raw);
    // Presence is asserted first, so the comparisons below run only when both the row and the
    // reader have a quote.
    ASSERT_EQ(q.has_value(), c.msgId != nullptr);
    if (!q) continue;
    // The id is expected exactly as it came, " q1 " with its spaces; trimming happens later, when
    // the quote is attached.
    EXPECT_EQ(q->msgId, c.msgId);
    EXPECT_EQ(q->textElem ? q->textElem->text : std::string(), c.text);
  }
}

TEST(QuoteReading, NullsAreDroppedAtEveryDepthWithinTheBound) {
  EXPECT_EQ(dropJSONNulls(R"({"a":null,"b":[null,1,{"c":null,"d":"x"}],"e":{"f":[null]}})"),
            R"({"b":[1,{"d":"x"}],"e":{"f":[]}})");
  // The bound is 64 levels. At 64 the innermost null goes and leaves an empty array; at 65 there
  // is no result, even though that text holds no null.
  EXPECT_EQ(dropJSONNulls(Nested(64, "null")), Nested(64, ""));
  EXPECT_FALSE(dropJSONNulls(Nested(65, "1")));
  EXPECT_FALSE(dropJSONNulls("{"));
}

TEST(QuoteReading, AttachedQuotesLoseTheirOwnQuotes) {
  // The quote carries a quote of its own in two places, textElem and refElem, and both have to be
  // gone after attaching. Otherwise a chain of replies would grow with every reply.
  auto quote = parseAttachedRefMessage(
      R"({"msgId":" q1 ","textElem":{"text":"reply","refMsgId":"q0","refMessage":{"msgId":"q0","textElem":{"text":"root"}}},)"
      R"("refElem":{"refMessage":{"msgId":"q0"}}})");
  ASSERT_TRUE(quote);
  vymodel::TextElem elem;
  elem.text = "mine";
  attachTextRef(elem, *quote);
  // The id loses its spaces here, so refMsgId matches the plain id of the quoted message.
  EXPECT_EQ(elem.refMsgId, "q1");
  ASSERT_TRUE(elem.refMessage);
  EXPECT_EQ(elem.refMessage->textElem->text, "reply");
  EXPECT_FALSE(elem.refMessage->textElem->refMessage);
  EXPECT_FALSE(elem.refMessage->refElem->refMessage);
}

TEST(MessageIds, SplitTrimmedInOrderWithRepetitions) {
  // Blank parts disappear, but the second "a" stays: repeated ids are not merged and the order is
  // that of the input.
  EXPECT_EQ(splitMsgIds(" a, ,b,,a , c"), (std::vector<std::string>{"a", "b", "a", "c"}));
  EXPECT_TRUE(splitMsgIds("").empty());
  EXPECT_TRUE(splitMsgIds(" , ").empty());
}

// The argument order is object id, path, url, the same order in which a variant's reference is
// looked for.
vymodel::Image Img(std::string objectId, std::string path = "", std::string url = "") {
  vymodel::Image i;
  i.objectId = std::move(objectId);
  i.path = std::move(path);
  i.url = std::move(url);
  return i;
}

TEST(ImageVariants, ThePreferredVariantElseTheFirstWithAReference) {
  vymodel::ImageElem all;
  all.originImage = Img("o", "/o.jpg");
  all.largeImage = Img("l", "/l.jpg");
  all.thumbImage = Img("t", "/t.jpg");
  // The origin id is three spaces: not empty, so it decides, but blank, so it counts as no
  // reference. The usable path "/o.jpg" is not considered, and the large variant is chosen.
  vymodel::ImageElem blankOrigin = all;
  blankOrigin.originImage = Img("   ", "/o.jpg");  // the first non-empty field decides
  vymodel::ImageElem onlyThumb;
  onlyThumb.thumbImage = Img("", "", "https://cdn/t");
  vymodel::ImageElem none;
  none.largeImage = Img("");
  // Sub-types 1, 2 and 3 ask for origin, large and thumbnail. A row whose wanted variant has no
  // reference gets another one, and "only the thumbnail" has a result whose path is empty because
  // it holds just a url.
  const struct {
    const char* name;
    const vymodel::ImageElem* elem;
    int32_t subType;
    const char* path;  // nullptr: none
  } cases[] = {
      {"origin", &all, 1, "/o.jpg"},
      {"large", &all, 2, "/l.jpg"},
      {"thumbnail", &all, 3, "/t.jpg"},
      {"blank origin id moves on", &blankOrigin, 1, "/l.jpg"},
      {"only the thumbnail", &onlyThumb, 1, ""},
      {"no reference", &none, 2, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = resolveImageBySubType(*c.elem, c.subType);
    ASSERT_EQ(got.has_value(), c.path != nullptr);
    if (got) {
      EXPECT_EQ(got->path, c.path);
    }
  }
  // A url with spaces around it still counts. In the next line the path is a single space, so it
  // decides against the good url behind it.
  EXPECT_TRUE(imageHasMediaRef(Img("", "", " u ")));
  EXPECT_FALSE(imageHasMediaRef(Img("", " ", "https://x")));
}

TEST(MediaPaths, ByElementTypeAndSubType) {
  vymodel::Message image;
  image.elemType = 3;
  image.imageElem.emplace();
  image.imageElem->largeImage = Img("l", "/l.jpg");
  vymodel::Message video;
  video.elemType = 5;
  video.videoElem.emplace();
  video.videoElem->videoPath = "/v.mp4";
  video.videoElem->snapshotPath = "/c.jpg";
  vymodel::Message file;
  file.elemType = 6;
  file.fileElem.emplace();
  file.fileElem->path = "/p";
  // A copy that differs only in localPath shows that the local path wins over path when both are
  // set.
  vymodel::Message fileLocal = file;
  fileLocal.fileElem->localPath = "/local";
  vymodel::Message folder;
  folder.elemType = 17;
  folder.folderElem.emplace();
  // The folder's own path must not be returned: the web row has it set as well and still expects
  // an empty answer.
  folder.folderElem->path = "/remote-name";
  folder.folderElem->localPath = " /dir ";
  vymodel::Message webFolder = folder;
  webFolder.folderElem->localPath = "https://x/d";
  vymodel::Message sound;
  sound.elemType = 4;
  sound.soundElem.emplace();
  // Sound paths come back untrimmed, unlike the folder's " /dir ", which loses its spaces.
  sound.soundElem->path = " /s.m4a";
  // The type says file but there is no fileElem; the answer must be an empty path, not an access
  // to the absent element.
  vymodel::Message missing;
  missing.elemType = 6;
  const struct {
    const char* name;
    const vymodel::Message* msg;
    int32_t subType;
    const char* path;
  } cases[] = {
      {"image", &image, 1, "/l.jpg"},   {"video", &video, 1, "/v.mp4"},        {"video cover", &video, 4, "/c.jpg"},
      {"file", &file, 0, "/p"},         {"file local", &fileLocal, 0, "/local"}, {"folder", &folder, 0, "/dir"},
      {"web folder", &webFolder, 0, ""}, {"sound as stored", &sound, 0, " /s.m4a"}, {"no element", &missing, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(resolveMessageFilePath(*c.msg, c.subType), c.path);
  }
}

class FileHelpers : public TempDirTest {};

TEST_F(FileHelpers, AttachmentReadiness) {
  const auto file = Write("a/file.txt", "x");
  vymodel::Message fileMsg;
  fileMsg.elemType = 6;
  vymodel::Message folderMsg;
  folderMsg.elemType = 17;
  // The message type matters in one direction only: a folder message needs a directory, while a
  // file message is ready with a directory too. Paths are trimmed before the check, so "  " is
  // empty and a web address is found behind a leading space.
  const struct {
    const char* name;
    const vymodel::Message* msg;
    std::string path;
    bool ready;
    const char* reason;
  } cases[] = {
      {"empty", &fileMsg, "  ", false, "empty"},
      {"web", &fileMsg, " https://cdn/x ", false, "http"},
      {"missing", &fileMsg, (dir_ / "gone").string(), false, "missing"},
      {"folder message on a file", &folderMsg, file.string(), false, "not_dir"},
      {"folder message on a folder", &folderMsg, (dir_ / "a").string(), true, "ok"},
      {"file message on a folder", &fileMsg, (dir_ / "a").string(), true, "ok"},
      {"file", &fileMsg, " " + file.string() + " ", true, "ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = localAttachmentReadyReason(*c.msg, c.path);
    EXPECT_EQ(r.ready, c.ready);
    EXPECT_EQ(r.reason, c.reason);
  }
}

TEST_F(FileHelpers, FolderSizeCountsLinksByThemselvesAndSkipsWhatCannotBeRead) {
  Write("tree/a.bin", std::string(100, 'a'));
  Write("tree/sub/b.bin", std::string(20, 'b'));
  Write("tree/locked/c.bin", std::string(3, 'c'));
  Write("big.bin", std::string(5000, 'z'));
  // A link to a large file outside counts with its own size (the length of its target text).
  const std::string target = (dir_ / "big.bin").string();
  std::filesystem::create_symlink(target, dir_ / "tree" / "link");
  // The link to sub must not be followed, or the 20 bytes of b.bin would count twice.
  std::filesystem::create_directory_symlink(dir_ / "tree" / "sub", dir_ / "tree" / "dirlink");
  std::filesystem::permissions(dir_ / "tree" / "locked", std::filesystem::perms::none);
  // Root reads the directory in spite of its permissions, so the 3 bytes of c.bin count in that
  // case and are left out otherwise.
  const bool lockedReadable = ::access((dir_ / "tree" / "locked").c_str(), R_OK | X_OK) == 0;  // as root
  // On POSIX systems a symbolic link's own size is the length of its target text, so the two
  // target paths give the links' share. The readable files add 100 + 20 = 120.
  const int64_t links = static_cast<int64_t>(target.size() + (dir_ / "tree" / "sub").string().size());
  EXPECT_EQ(folderSize((dir_ / "tree").string()), 120 + links + (lockedReadable ? 3 : 0));
  EXPECT_EQ(folderSize((dir_ / "gone").string()), 0);
  EXPECT_EQ(folderSize(""), 0);

  EXPECT_EQ(fileProfile((dir_ / "tree" / "a.bin").string()).size, 100);
  EXPECT_EQ(fileProfile((dir_ / "tree" / "a.bin").string()).name, "a.bin");
  // A slash at the end must not produce an empty name; the last real part of the path is used.
  EXPECT_EQ(fileProfile((dir_ / "tree").string() + "/").name, "tree");
  EXPECT_EQ(fileProfile((dir_ / "tree").string()).size, 0) << "a folder is no file";
  EXPECT_EQ(fileProfile((dir_ / "gone.bin").string()).size, 0);

  vymodel::Image cover = Img("", (dir_ / "tree" / "a.bin").string());
  EXPECT_EQ(snapshotSize(cover), 100);
  // A size already set wins over the file: 7 is kept although the file has 100 bytes.
  cover.size = 7;
  EXPECT_EQ(snapshotSize(cover), 7);
  vymodel::Image unreadable = Img("", (dir_ / "gone.jpg").string());
  // An image that cannot be read is no failure here; its size simply stays 0.
  fillImageMeta(unreadable);
  EXPECT_EQ(unreadable.size, 0);
}

TEST(ForwardClone, ContentOnly) {
  auto core = listener_test::MakeCore("n1", "acc-fwd", true);
  vymodel::Message text;
  text.msgId = " orig ";
  // Type 31 also carries a textElem, and the clone turns it into the plain text type 1.
  text.elemType = 31;
  text.sender = "someone";
  text.convId = "c1";
  text.atUserList = "u1";
  text.textElem.emplace();
  text.textElem->text = "hi";
  text.textElem->destLang = " en ";
  text.textElem->refMsgId = "q";
  // The quote, the mentions, the sender and the conversation belong to the original and must not
  // travel with the forward. Only the text and its trimmed target language remain.
  text.textElem->refMessage = jsonx::Box<vymodel::Message>(vymodel::Message{});
  auto t = cloneForwardMessage(core.get(), text);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->elemType, 1);
  EXPECT_TRUE(t->isFwd);
  EXPECT_EQ(t->fwdFromMsgId, "orig");
  // The clone has an id of its own; the original's id survives, trimmed, in fwdFromMsgId.
  EXPECT_NE(t->msgId, text.msgId);
  EXPECT_EQ(t->sender, "acc-fwd");
  EXPECT_EQ(t->convId, "");
  EXPECT_EQ(t->atUserList, "");
  ASSERT_TRUE(t->textElem);
  EXPECT_EQ(t->textElem->text, "hi");
  EXPECT_EQ(t->textElem->destLang, "en");
  EXPECT_FALSE(t->textElem->refMessage);
  EXPECT_EQ(t->textElem->refMsgId, "");

  vymodel::Message custom;
  custom.elemType = 2;
  custom.customElem.emplace();
  // A stray text element on a type 2 message checks that nothing is copied for this type, neither
  // its own element nor the other.
  custom.textElem.emplace();
  auto c = cloneForwardMessage(core.get(), custom);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->elemType, 2);
  EXPECT_FALSE(c->customElem || c->textElem);

  vymodel::Message image;
  image.elemType = 3;
  image.imageElem.emplace();
  image.imageElem->thumbImage = Img("t-obj");
  auto i = cloneForwardMessage(core.get(), image);
  ASSERT_TRUE(i && i->imageElem);
  // Comparing the written JSON covers the whole image element, so an added or lost member would
  // show.
  EXPECT_EQ(jsonx::Write(*i->imageElem), jsonx::Write(*image.imageElem));
  EXPECT_FALSE(cloneForwardMessage(nullptr, image));
}

TEST(LocalLookup, ErrorsAndTheEngineAnswer) {
  auto core = listener_test::MakeCore("n1", "acc-look", true);
  core::CoreInstance& inst = *core->Inst();
  // A missing instance and one built on a null first argument give the same "not ready" code, and
  // the blank arguments below give kArgs.
  EXPECT_EQ(HelperCode(lookupLocalMessage(nullptr, "n1", 100, "c", "m").error()), errcode::kCoreNotReady);
  auto bare = std::make_shared<core::CoreInstance>(nullptr, "0000cc01");
  EXPECT_EQ(HelperCode(lookupLocalMessage(bare.get(), "n1", 100, "c", "m").error()), errcode::kCoreNotReady);
  EXPECT_EQ(HelperCode(lookupLocalMessage(&inst, "n1", 100, "  ", "m").error()), errcode::kArgs);
  EXPECT_EQ(HelperCode(lookupLocalMessage(&inst, "n1", 100, "c", "").error()), errcode::kArgs);

  conversation_msg::FindMessageListCallback found;
  EXPECT_EQ(HelperCode(lookedUpMessage(&inst, found, "n1", 100, "c").error()), errcode::kMsgGone);
  // An item without messages means the same as no item at all: the message is gone.
  found.FindResultItems.emplace_back();
  found.FindResultItems[0].SpaceId = " s1 ";
  EXPECT_EQ(HelperCode(lookedUpMessage(&inst, found, "n1", 100, "c").error()), errcode::kMsgGone);

  sdk_struct::MsgStruct stored;
  stored.ClientMsgID = "m1";
  // The sender is the peer "c" and the receiver this account, which fits a received message of
  // conversation "c".
  stored.SendID = "c";
  stored.RecvID = "acc-look";
  stored.SessionType = 100;
  stored.ContentType = 101;
  stored.Status = 2;
  stored.TextElem = sdk_struct::TextElem{};
  stored.TextElem->Text = "kept";
  found.FindResultItems[0].MessageList.push_back(stored);
  // The node id comes from the argument and the space id from the found item, and both are trimmed
  // on the way.
  auto m = lookedUpMessage(&inst, found, " n1 ", 100, "c");
  // The result has two layers: the outer one says whether the lookup failed, the inner one whether
  // there is a message to show. Both have to be checked before the message is used.
  ASSERT_TRUE(m && *m);
  EXPECT_EQ((*m)->msgId, "m1");
  EXPECT_EQ((*m)->nodeId, "n1");
  EXPECT_EQ((*m)->spaceId, "s1");
  ASSERT_TRUE((*m)->textElem);
  EXPECT_EQ((*m)->textElem->text, "kept");

  // A message the host never sees (a revoke notice of the system) is none, not an error.
  found.FindResultItems[0].MessageList[0].ContentType = 2101;
  found.FindResultItems[0].MessageList[0].MsgFrom = 200;
  auto hidden = lookedUpMessage(&inst, found, "n1", 100, "c");
  ASSERT_TRUE(hidden);
  EXPECT_FALSE(*hidden);
}

}  // namespace
}  // namespace pc::api_impl::msg_create_test
