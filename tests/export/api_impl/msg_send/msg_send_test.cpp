/*
 * Exercises the steps that turn a host's message into an engine record, and the way back. A
 * message first passes the check of its kind and text length; its meta is then copied onto a
 * record, with routing, space and sender face settled on the way. Memos sends are bound to the
 * main space for the length of a scope. The last tests cover the copy shown for a failed send and
 * the reading of pushed engine JSON. No engine is present, so building a full record is only
 * tested for its refusal.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "compat/errcode/errcode.h"
#include "export/api_impl/conv_sender/sender_display.h"
#include "export/api_impl/core/account_seams.h"
#include "export/api_impl/core/core_instance.h"
#include "export/api_impl/msg_send/instance_map.h"
#include "export/api_impl/msg_send/send_build.h"
#include "export/api_impl/msg_send/send_callback.h"
#include "export/api_impl/msg_send/send_road.h"
#include "pkg/ccontext/notify_space.h"

namespace pc::api_impl::msg_send {
namespace {

// The text element is always set, even for an image or a folder, so those cases are refused for
// their kind and not for a missing element.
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

// An error that holds no CompatError gives 0 as well, the same value the cases expect for success.
int32_t CodeOf(const errs::Error& err) {
  errcode::CompatErrorPtr ce;
  return errcode::AsCompatError(err, &ce) ? ce->Code : 0;
}

TEST(SendableKinds, TextsWithinTheLimitOnly) {
  const std::string limit(kLongTextLimit, 'x');
  std::string wideLimit;
  // The string has three times the limit in bytes but exactly the limit in characters, so it
  // passes only if characters are counted.
  for (size_t i = 0; i < kLongTextLimit; ++i) wideLimit += "\xE2\x82\xAC";  // U+20AC, three bytes
  // The text itself is short; the original text it carries is one character too long and is
  // checked against the same limit.
  vymodel::Message longOrigin = HostText("short");
  longOrigin.textElem->origin = vymodel::TextOrigin{};
  longOrigin.textElem->origin->text = limit + "x";
  // A text kind without its element has no length to exceed and passes this check.
  vymodel::Message noText = HostText("");
  noText.textElem.reset();
  const struct {
    const char* name;
    vymodel::Message msg;
    int32_t code;
  } cases[] = {
      {"text", HostText("hi"), 0},
      {"text variant", HostText("hi", 31), 0},
      {"text of the limit", HostText(limit), 0},
      {"text of the limit in wide characters", HostText(wideLimit), 0},
      {"text above the limit", HostText(limit + "x"), errcode::kNotImplemented},
      {"origin above the limit", longOrigin, errcode::kNotImplemented},
      {"text without element", noText, 0},
      {"image", HostText("", 3), errcode::kNotImplemented},
      {"no kind", HostText("hi", 0), errcode::kNotImplemented},
      {"folder", HostText("", 17), errcode::kNotImplemented},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CodeOf(requireSendableKind(c.msg)), c.code);
  }
  // Characters of one, two, three and four bytes: ten bytes that count as four.
  EXPECT_EQ(countCharacters("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"), 4u);
}

TEST(SendRecord, MetaFromTheHostMessage) {
  auto inst = std::make_shared<core::CoreInstance>(nullptr, "0000aa01");
  // A conversation type that is not known, such as 5, is sent as a single chat (100). Only the
  // group row keeps the sender's nickname and avatar on the record.
  const struct {
    const char* name;
    int32_t convType;
    int32_t sessionType;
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
    // The padded space must arrive as "s1", and the mention list below as x and y, with blanks
    // trimmed and the second x dropped.
    host.spaceId = " s1 ";
    host.atUserList = "x, y ,x";
    sdk_struct::MsgStruct rec;
    // The host's id "m1" replaces this one. Further down, with an empty host id, the generated id
    // stays.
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
    // The binding supplies the task's space only inside this block, and the message names none, so
    // "s-task" can come from nowhere else.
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
  // The stored face is keyed by the space id the message uses, and its padded name has to come out
  // as "Face".
  inst->spaceFaces["s1"] = {" Face ", {"", "pf", "kf"}, 1};
  // The lookup is installed for the whole program and taken out again at the end of the test.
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

// A missing engine, instance or message ends in the same error code, so the caller gets an answer
// and no null pointer is followed.
TEST(SendRecord, NotBuiltWithoutAnEngine) {
  vymodel::Message host = HostText("x");
  auto inst = std::make_shared<core::CoreInstance>(nullptr, "0000aa02");
  EXPECT_EQ(CodeOf(buildSendMsgStruct(nullptr, inst.get(), &host).error()), errcode::kCoreNotReady);
  EXPECT_EQ(CodeOf(buildSendMsgStruct(nullptr, nullptr, &host).error()), errcode::kCoreNotReady);
  EXPECT_EQ(CodeOf(buildSendMsgStruct(nullptr, inst.get(), nullptr).error()), errcode::kCoreNotReady);
}

TEST(MemosSpace, BoundToMainWhileSendingThenRestored) {
  ccontext::NotifySpaceBinding outer("s-outer");
  vymodel::Message memo = HostText("note");
  memo.convType = 200;
  memo.spaceId = "elsewhere";
  {
    // The binding lasts as long as this variable, so a caller must hold it until the send is over;
    // dropping the result would restore the outer space at once.
    auto binding = bindMemosSendSpace(memo);
    // The message is rewritten too: its "elsewhere" becomes "main", which keeps it in step with
    // the bound space.
    EXPECT_EQ(memo.spaceId, "main");
    EXPECT_EQ(ccontext::NotifySpaceOfG(), "main");
  }
  EXPECT_EQ(ccontext::NotifySpaceOfG(), "s-outer");

  vymodel::Message single = HostText("hi");
  single.spaceId = "s1";
  {
    auto binding = bindMemosSendSpace(single);
    // Other conversation types get an unbound object, and both the message and the current space
    // stay as they were.
    EXPECT_FALSE(binding.bound());
    EXPECT_EQ(single.spaceId, "s1");
    EXPECT_EQ(ccontext::NotifySpaceOfG(), "s-outer");
  }
}

TEST(FailedCopy, MarkedFailedAndOwn) {
  auto inst = std::make_shared<core::CoreInstance>(nullptr, "0000aa03");
  vymodel::Message withText = HostText("kept");
  // Both fields start with the opposite of what is expected, so the copy has to set them: status 1
  // becomes 3 and isSelf turns true.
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
  // Three separate reasons to give nothing: text that does not parse, a session type that is not
  // known (999), and a msgKind of 1.
  EXPECT_FALSE(ombrixMessageToVY(nullptr, "{not json"));
  EXPECT_FALSE(ombrixMessageToVY(nullptr, R"({"clientMsgID":"c","sessionType":999,"contentType":101})"));
  EXPECT_FALSE(ombrixMessageToVY(nullptr, R"({"clientMsgID":"c","sessionType":100,"msgKind":1,"contentType":101})"));
  auto shown = ombrixMessageToVY(
      nullptr,
      R"({"clientMsgID":"","serverMsgID":"s9","sessionType":100,"sendID":"u2","recvID":"me","contentType":101,"status":9,"textElem":{"text":"hi"}})");
  ASSERT_TRUE(shown);
  // The client id is empty, so the server's id "s9" takes its place. Status 9 comes out as 2, and
  // content type 101 as the text kind 1.
  EXPECT_EQ(shown->msgId, "s9");
  EXPECT_EQ(shown->status, 2);
  EXPECT_EQ(shown->elemType, 1);
  EXPECT_TRUE(shown->isRemind);
}

}  // namespace
}  // namespace pc::api_impl::msg_send
