// Long texts as files (names confined to the temporary root), text splitting, and the private
// fallback of the media temporary root.
#include <gtest/gtest.h>
#include <unistd.h>

#include "compat/errcode/errcode.h"
#include "export/api_impl/media/temp/media_temp.h"
#include "export/api_impl/msg/text/long_text.h"
#include "export/api_impl/msg/text/split_text.h"
#include "listener_fakes.h"
#include "temp_dir.h"
#include "tools/jsonx/utf8.h"

namespace pc::api_impl::msg_create_test {
namespace {

using msg_text::convertLongTextToFileIfNeeded;

// Builds over-long or oddly named messages and checks that they turn into files below the
// temporary root, that a failure leaves them as they were, and that splitting keeps the text
// whole. TextMessage also sets mentions and translation data, so a conversion can be seen to clear
// them. The file tests depend on the fixture's TMPDIR, since the root falls back into it. The path
// and splitting tests touch no files.
vymodel::Message TextMessage(const std::string& id, std::string text, int16_t elemType = 1) {
  vymodel::Message m;
  m.msgId = id;
  m.elemType = elemType;
  m.textElem.emplace();
  m.textElem->text = std::move(text);
  m.atUserList = "u1";
  m.isTranslate = true;
  m.translateItem.emplace();
  return m;
}

// Answers 0 when the error is no compat error, so a comparison with a real code also fails for a
// foreign error.
int32_t CompatCode(const errs::Error& err) {
  errcode::CompatErrorPtr ce;
  return errcode::AsCompatError(err, &ce) ? ce->Code : 0;
}

class LongText : public TempDirTest {};

TEST_F(LongText, OnlyTextsAboveTheLimitBecomeFiles) {
  // 4096 characters are still allowed and 4097 are not; the two messages around this edge check it
  // from both sides.
  vymodel::Message atLimit = TextMessage("m-4096", std::string(4096, 'x'));
  ASSERT_EQ(convertLongTextToFileIfNeeded(atLimit), nullptr);
  EXPECT_EQ(atLimit.elemType, 1);
  EXPECT_TRUE(atLimit.textElem);

  // The length alone does not decide: an image message keeps its type even with 5000 characters of
  // text.
  vymodel::Message notText = TextMessage("m-img", std::string(5000, 'x'), 3);
  ASSERT_EQ(convertLongTextToFileIfNeeded(notText), nullptr);
  EXPECT_EQ(notText.elemType, 3);

  // Type 31 is converted just like plain text, and the result is type 6.
  vymodel::Message variant = TextMessage("m-31", std::string(4097, 'y'), 31);
  ASSERT_EQ(convertLongTextToFileIfNeeded(variant), nullptr);
  EXPECT_EQ(variant.elemType, 6);
  EXPECT_FALSE(variant.textElem || variant.translateItem);
  EXPECT_FALSE(variant.isTranslate);
  EXPECT_EQ(variant.atUserList, "");
  ASSERT_TRUE(variant.fileElem);
  EXPECT_EQ(variant.fileElem->fileName, "4097 characters.txt");
  EXPECT_EQ(variant.fileElem->path, (TempRoot() / "m-31_longtext.txt").string());
  EXPECT_EQ(variant.fileElem->localPath, variant.fileElem->path);
  EXPECT_EQ(variant.fileElem->fileSize, 4097);
  EXPECT_EQ(ModeOf(variant.fileElem->path), 0644u);
  EXPECT_EQ(ModeOf(TempRoot()), 0755u);
  // The outer directory is open to its owner only, so the wider modes of the root and the file
  // inside it give other users no way in.
  EXPECT_EQ(ModeOf(TempRoot().parent_path()), 0700u);
}

TEST_F(LongText, TheLongerOriginTextIsTheFile) {
  vymodel::Message m = TextMessage("m-origin", std::string(4096, 't'));
  m.textElem->origin.emplace();
  std::string origin;
  // Each character takes two bytes, so the name must say 5000 while the size says 10000. The
  // message's own text, at 4096, would not have been converted.
  for (int i = 0; i < 5000; ++i) origin += "\xC3\xA9";  // 5000 characters, 10000 bytes
  m.textElem->origin->text = origin;
  ASSERT_EQ(convertLongTextToFileIfNeeded(m), nullptr);
  ASSERT_TRUE(m.fileElem);
  EXPECT_EQ(m.fileElem->fileName, "5000 characters.txt");
  EXPECT_EQ(m.fileElem->fileSize, 10000);
  EXPECT_EQ(Read(m.fileElem->path), origin);
}

TEST_F(LongText, FileNamesStayInsideTheTemporaryRoot) {
  const std::string text(4097, 'z');
  // Only ids of plain letters, digits, "-" and "_" show up in the file name. Anything with a
  // slash, a dot, a space or a non-ASCII character gets a replacement name, which keeps
  // "../../escape" from leaving the root.
  const struct {
    const char* id;
    bool keepsName;
  } cases[] = {
      {"abc_DEF-123", true},
      {"../../escape", false},
      {"a/b", false},
      {"..", false},
      {"id with space", false},
      {"x\xC3\xA9", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    vymodel::Message m = TextMessage(c.id, text);
    ASSERT_EQ(convertLongTextToFileIfNeeded(m), nullptr);
    const std::filesystem::path p = m.fileElem->path;
    EXPECT_EQ(p.parent_path(), TempRoot());
    // Cuts off the ending "_longtext.txt", which is 13 characters long.
    const std::string stem = p.filename().string().substr(0, p.filename().string().size() - 13);
    if (c.keepsName) {
      EXPECT_EQ(stem, c.id);
    } else {
      // The replacement is 32 lowercase hex digits, so it holds no character that has a meaning in
      // a path.
      EXPECT_EQ(stem.size(), 32u);
      EXPECT_EQ(stem.find_first_not_of("0123456789abcdef"), std::string::npos);
    }
  }
  // A long plain id is hashed too; two empty ids never share a file.
  EXPECT_EQ(media_temp::tempNameForId(std::string(64, 'a')), std::string(64, 'a'));
  // 64 characters are the longest id kept as it is; 65 already give the 32-digit form.
  EXPECT_EQ(media_temp::tempNameForId(std::string(65, 'a')).size(), 32u);
  EXPECT_EQ(media_temp::tempNameForId(" id-1 "), "id-1");
  EXPECT_NE(media_temp::tempNameForId(""), media_temp::tempNameForId(""));
  EXPECT_EQ(media_temp::tempNameForId("").size(), 32u);
}

TEST_F(LongText, AnUnusableRootLeavesTheMessageUnchanged) {
  std::filesystem::create_directories(TempRoot().parent_path());
  Write("ParlovaCore-media-temp/media_temp", "a file where the directory goes");
  vymodel::Message m = TextMessage("m-fail", std::string(4097, 'q'));
  // The file has to be written before the message is changed; with the opposite order a failure
  // would lose the text.
  EXPECT_EQ(CompatCode(convertLongTextToFileIfNeeded(m)), errcode::kFileLocal);
  EXPECT_EQ(m.elemType, 1);
  EXPECT_TRUE(m.textElem);
  EXPECT_FALSE(m.fileElem);
}

TEST_F(LongText, TheFallbackHolderMustBeOurOwnDirectory) {
  const auto holder = dir_ / "ParlovaCore-media-temp";
  // A link planted in its place is refused, not followed.
  std::filesystem::create_directory(dir_ / "elsewhere");
  std::filesystem::create_directory_symlink(dir_ / "elsewhere", holder);
  EXPECT_FALSE(media_temp::mediaTempRoot());
  vymodel::Message m = TextMessage("m-link", std::string(4097, 'l'));
  EXPECT_EQ(CompatCode(convertLongTextToFileIfNeeded(m)), errcode::kFileLocal);
  // Nothing may have been written through the link, even though the conversion was tried.
  EXPECT_TRUE(std::filesystem::is_empty(dir_ / "elsewhere"));
  // This removes the link only, so the next call can create a real directory under the same name.
  std::filesystem::remove(holder);

  auto root = media_temp::mediaTempRoot();
  ASSERT_TRUE(root) << errs::Text(root.error());
  EXPECT_EQ(*root, TempRoot().string());
  // The holder is created on demand with mode 0700.
  EXPECT_EQ(ModeOf(holder), 0700u);

  // Another user's directory is refused (only root can hand one over to test it).
  if (::geteuid() == 0) {
    // Only the owner changes here; the same path was accepted a moment ago, so the refusal comes
    // from the ownership.
    ASSERT_EQ(::chown(holder.c_str(), 65534, 65534), 0);
    EXPECT_FALSE(media_temp::mediaTempRoot());
  }
}

TEST(PathInsideRoot, OnlyStrictlyInside) {
  EXPECT_TRUE(media_temp::pathInsideRoot("/r/media_temp", "/r/media_temp/a.txt"));
  // The path is normalised before the comparison: "x/../a" becomes "a" and stays inside, while
  // "../a" below steps out. A slash at the end of the root makes no difference.
  EXPECT_TRUE(media_temp::pathInsideRoot("/r/media_temp/", "/r/media_temp/x/../a"));
  EXPECT_FALSE(media_temp::pathInsideRoot("/r/media_temp", "/r/media_temp"));
  EXPECT_FALSE(media_temp::pathInsideRoot("/r/media_temp", "/r/media_temp/../a"));
  // A bare prefix comparison would accept this one, since "media_temp2" begins with "media_temp";
  // the match has to end at a path separator.
  EXPECT_FALSE(media_temp::pathInsideRoot("/r/media_temp", "/r/media_temp2/a"));
  EXPECT_FALSE(media_temp::pathInsideRoot("", "/a"));
}

// Measures pieces in UTF-16 units, the unit of the splitting limit, not in bytes or characters.
std::vector<int64_t> UnitsOf(const std::vector<vymodel::SplitMsgTextInfo>& pieces) {
  std::vector<int64_t> out;
  for (const auto& p : pieces) out.push_back(jsonx::utf8::Utf16Length(p.text));
  return out;
}

TEST(SplitLongText, PiecesCloseAtTheLimitWithoutCuttingCharacters) {
  const std::string astral = "\xF0\x9F\x98\x80";  // two UTF-16 units
  // A piece closes once it has reached the limit, and a character is not cut. After 2999 letters
  // the two-unit character still goes into the piece, giving 3001, and "bc" starts the next one.
  // Empty text gives one empty piece, not an empty list.
  const struct {
    const char* name;
    std::string text;
    int64_t limit;
    std::vector<int64_t> units;
  } cases[] = {
      {"6001", std::string(6001, 'a'), 3000, {3000, 3000, 1}},
      {"exactly the limit", std::string(3000, 'a'), 3000, {3000}},
      {"2999 and one outside the basic plane", std::string(2999, 'a') + astral, 3000, {3001}},
      {"2999, astral, more", std::string(2999, 'a') + astral + "bc", 3000, {3001, 2}},
      {"limit 0 is the default", std::string(3001, 'a'), 0, {3000, 1}},
      {"small limit", "abcde", 2, {2, 2, 1}},
      {"empty", "", 3000, {0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto pieces = msg_text::splitLongText(c.text, R"([{"id":"u1"}])", c.limit);
    EXPECT_EQ(UnitsOf(pieces), c.units);
    std::string joined;
    for (const auto& p : pieces) {
      joined += p.text;
      // The mention list is repeated unchanged on each piece; it is not divided among them.
      EXPECT_EQ(p.atAccountInfoList, R"([{"id":"u1"}])");
      EXPECT_EQ(p.atUserList, "");
    }
    // Joining the pieces must give back the input byte for byte, so nothing is lost or doubled at
    // a cut.
    EXPECT_EQ(joined, c.text);
  }
}

TEST(SplitCalls, AnswersThroughTheCore) {
  auto core = listener_test::MakeCore("n1", "acc-split", true);
  // Missing and unreadable parameters both give an empty list, unlike splitLongText itself, which
  // answers one piece for empty text.
  EXPECT_EQ(msg_text::MsgSplitMsgTextSync(*core, "{}", "t"), "[]");
  EXPECT_EQ(msg_text::MsgSplitMsgTextSync(*core, "garbage", "t"), "[]");
  // The text sits inside a "params" object, and the exact string comparison also fixes the order
  // of the members.
  EXPECT_EQ(msg_text::MsgSplitMsgTextSync(*core, R"({"params":{"text":"hi","atAccountInfoList":"[]"}})", "t"),
            R"([{"text":"hi","atAccountInfoList":"[]","atUserList":""}])");
  // The reported limit has to agree with the default that splitLongText uses for limit 0.
  EXPECT_EQ(msg_text::MsgGetMaxSplitTextLenSync(*core, "", "t"), "3000");
}

}  // namespace
}  // namespace pc::api_impl::msg_create_test
