/*
 * Checks the layer that maps model records to column values and JSON: avatar references, string
 * lists, table metadata and the text written from whole rows. Two fast writers are held against
 * slower reference paths: WriteJson against dumping the ToJson tree, and LogFormOf against
 * sanitising the finished JSON text. An artificial record with many field kinds feeds both
 * comparisons, and conversation rows repeat the second on a real model.
 */
#include <gtest/gtest.h>

#include "compat/logutil/sanitize.h"
#include "pkg/db/model_struct/field.h"
#include "pkg/db/model_struct/log_form.h"
#include "pkg/db/model_struct/local_chat_log.h"
#include "pkg/db/model_struct/local_store_tables.h"
#include "pkg/db/model_struct/record_models.h"
#include "pkg/db/model_struct/string_array.h"
#include "tools/jsonx/writer.h"

namespace pc::model_struct {
namespace {

TEST(AvatarRef, ParseAvatarJSON) {
  struct Case {
    std::string text;
    // Blank text, an array, broken JSON and a member of the wrong type all give an empty reference
    // instead of an error. On success the provider and the key are trimmed while the object id
    // keeps its blanks.
    AvatarRef want;
  } cases[] = {
      {"   ", {}},
      {"[{\"providerId\":\"p\",\"objectKey\":\"k\"}]", {}},
      {"{not json", {}},
      {"{\"providerId\":1,\"objectKey\":\"k\"}", {}},
      {" {\"objectId\":\" o \",\"providerId\":\"  p \",\"objectKey\":\" k  \"} ", {" o ", "p", "k"}},
      {"{\"providerId\":\"p\"}", {"", "p", ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseAvatarJSON(c.text), c.want) << c.text;
}

TEST(AvatarRef, JsonTextAndModelPairs) {
  // A blank object key makes the whole reference empty text. An empty object id only drops its own
  // member.
  EXPECT_EQ(AvatarJSON({"", "p", "  "}), "");
  EXPECT_EQ(AvatarJSON({"", "p", "k"}), R"({"providerId":"p","objectKey":"k"})");
  EXPECT_EQ(AvatarJSON({"o", "p", "k"}), R"({"objectId":"o","providerId":"p","objectKey":"k"})");
  EXPECT_TRUE(AvatarRef({"", " ", "k"}).IsEmpty());

  LocalUser u;
  // The model keeps just the provider and the key, both trimmed on setting, so the object id does
  // not survive the round trip.
  u.SetAvatarRef({"obj", "  prov ", " key "});
  EXPECT_EQ(u.AvatarProviderId, "prov");
  EXPECT_EQ(u.AvatarObjectKey, "key");
  EXPECT_EQ(u.AvatarRef(), (AvatarRef{"", "prov", "key"}));

  LocalGroupRequest r;
  r.SetUserAvatarRef({"", "up", "uk"});
  r.SetGroupAvatarRef({"", "gp", "gk"});
  EXPECT_EQ(r.UserAvatarRef().ObjectKey, "uk");
  EXPECT_EQ(r.GroupAvatarRef().ProviderId, "gp");

  LocalChatLog m;
  m.SetSenderAvatarRef({"x", " sp", "sk "});
  EXPECT_EQ(m.SenderAvatarRef(), (AvatarRef{"", "sp", "sk"}));
}

TEST(StringArray, ColumnValue) {
  // An absent list and an empty list are different values, stored as the bytes null and []. Code
  // that merges them would change what is read back.
  EXPECT_EQ(StringArray().ToValue(), sqlite::Value(sqlite::Blob{"null"}));
  EXPECT_EQ(StringArray(std::vector<std::string>{}).ToValue(), sqlite::Value(sqlite::Blob{"[]"}));
  EXPECT_EQ(StringArray(std::vector<std::string>{"a", "b"}).ToValue(), sqlite::Value(sqlite::Blob{R"(["a","b"])"}));

  StringArray a(std::vector<std::string>{"x"});
  ASSERT_EQ(a.FromBytes("null"), nullptr);
  EXPECT_FALSE(a.list.has_value());
  ASSERT_EQ(a.FromBytes(R"(["r1","r2"])"), nullptr);
  EXPECT_EQ(a.list, (std::vector<std::string>{"r1", "r2"}));
  EXPECT_NE(a.FromBytes("{"), nullptr);

  // Only bytes are accepted from a column.
  auto c = sqlite::Conn::Open(":memory:", sqlite::MemoryOptions());
  ASSERT_TRUE(c);
  // One row offers the three storage kinds: NULL and text are refused, and the same column reader
  // accepts the cast blob.
  auto st = (*c)->Prepare("SELECT NULL, 'text', CAST('[\"q\"]' AS BLOB)");
  ASSERT_TRUE(st && st->Step().value());
  auto row = st->CurrentRow();
  EXPECT_EQ(errs::Text(errs::Unwrap(a.FromColumn(row, 0))), "type assertion to []byte failed");
  EXPECT_NE(a.FromColumn(row, 1), nullptr);
  ASSERT_EQ(a.FromColumn(row, 2), nullptr);
  EXPECT_EQ(a.list, (std::vector<std::string>{"q"}));
}

TEST(Models, TableNamesAndKeys) {
  EXPECT_STREQ(LocalConversation::TableName(), "local_conversations_v2");
  EXPECT_EQ(LocalConversation::Meta().def.PrimaryKey(), (std::vector<std::string>{"space_id", "conv_id", "conv_type"}));
  // The field counts pin the mapping, so adding or dropping a mapped field has to be matched here.
  EXPECT_EQ(LocalConversation::Meta().fields.size(), 35u);
  EXPECT_EQ(LocalChatLog::Meta().fields.size(), 25u);
  EXPECT_EQ(LocalVersionSync::Meta().def.PrimaryKey(), (std::vector<std::string>{"table_name", "entity_id"}));
  EXPECT_EQ(LocalFolderVisibleConvEntry::Meta().def.indexes.size(), 5u);
  EXPECT_EQ(ChatLogTableName(101), "msg_conv_type_101");
}

}  // namespace
}  // namespace pc::model_struct

namespace pc::model_struct {
namespace {

// Every kind of field a model maps, a field without a JSON key and one left out when empty.
struct EveryKind {
  std::string text;
  int16_t small = 0;
  int32_t mid = 0;
  int64_t big = 0;
  uint64_t huge = 0;
  bool flag = false;
  StringArray list;
  std::string unkeyed;
  std::string omitted;
};

const sqlite::Model<EveryKind>& EveryKindModel() {
  using T = EveryKind;
  // Built on first use and deliberately never deleted, so the returned reference stays valid until
  // the process ends. The empty JSON key on one field keeps it out of the text, and the trailing
  // true marks the field to omit when empty.
  static const auto* m = new sqlite::Model<T>{{}, {
      F<T>({"text", "text"}, &T::text, "text"),
      F<T>({"small", "integer"}, &T::small, "small"),
      F<T>({"mid", "integer"}, &T::mid, "mid"),
      F<T>({"big", "integer"}, &T::big, "big"),
      F<T>({"huge", "integer"}, &T::huge, "huge"),
      F<T>({"flag", "integer"}, &T::flag, "flag"),
      F<T>({"list", "text"}, &T::list, "list"),
      F<T>({"unkeyed", "text"}, &T::unkeyed, ""),
      F<T>({"omitted", "text"}, &T::omitted, "omitted", true),
  }};
  return *m;
}

// The rows of a conversation report are written without a tree: byte for byte the tree's text.
TEST(ModelJson, WrittenStraightAsTheTreeGivesIt) {
  EveryKind zero;
  // Gathers what an escaping writer can get wrong: quotes, angle brackets, an ampersand, a control
  // byte, a byte that is not valid UTF-8, and an unsigned number above the int64 maximum.
  EveryKind full{"a \"quoted\" <b>&amp; é\n\x01 \xff", -7, -2000000000, -9000000000000000000, 18000000000000000000u,
                 true, StringArray(std::vector<std::string>{"x", "<y>"}), "never", "kept"};
  // Needed beside the zero row because its list is present but empty, while the zero row's list is
  // absent.
  EveryKind emptyList;
  emptyList.list = StringArray(std::vector<std::string>{});
  for (const EveryKind* row : {&zero, &full, &emptyList}) {
    jsonx::Writer w;
    WriteJson(w, EveryKindModel(), *row);
    EXPECT_EQ(w.Take(), jsonx::Dump(ToJson(EveryKindModel(), *row)));
  }
  jsonx::Writer w;
  WriteJson(w, EveryKindModel(), full);
  // The equality above would also hold if both writers emitted the field without a key, so its
  // value is searched for separately.
  EXPECT_EQ(w.Take().find("never"), std::string::npos);
}

// A report's log line is written from its rows: byte for byte what sanitising the report's text
// gives, for every kind of field, masked keys, secrets inside strings, bad bytes and the cut.
template <class T>
std::string SanitisedText(const sqlite::Model<T>& m, const std::vector<T>& rows) {
  // This is the slow reference path: the complete array text is produced first and then decoded
  // for sanitising, whereas LogFormOf starts from the rows.
  jsonx::Writer w;
  w.BeginArray();
  for (const auto& row : rows) WriteJson(w, m, row);
  w.EndArray();
  return logutil::SanitizeByDecoding(w.Take());
}

TEST(ModelJson, LogFormOfRowsIsTheirTextSanitised) {
  EveryKind secrets;
  // The field's value is itself JSON, so the password sits inside a string, next to a lone UTF-8
  // lead byte.
  secrets.text = "{\"password\":\"p\",\"x\":\"\xc3\"}";
  secrets.omitted = "token=abc&x=1";
  secrets.list = StringArray(std::vector<std::string>{"code=123456", "https://h.example/o?X-Amz-Signature=s"});
  EveryKind longText;
  // The token follows 4090 filler characters, so masking is tested deep inside a long value and
  // not just near its start.
  longText.text = std::string(4090, 'x') + "&accessToken=secret&y=" + std::string(300, 'y');
  EveryKind full{"a \"quoted\" <b>&amp; \xff", -7, -2000000000, -9000000000000000000, 18000000000000000000u,
                 true, StringArray(std::vector<std::string>{"x"}), "never", "kept"};
  // The tables range from no rows to 60, and the long row is followed by another one so that the
  // text after it is compared too.
  const std::vector<std::vector<EveryKind>> tables = {
      {},
      {EveryKind{}},
      {secrets, full},
      {longText, secrets},
      std::vector<EveryKind>(60, full),  // far past the cut
  };
  for (const auto& rows : tables) {
    EXPECT_EQ(LogFormOf(EveryKindModel(), rows), SanitisedText(EveryKindModel(), rows)) << rows.size();
  }

  std::vector<LocalConversation> conversations(25);
  for (size_t i = 0; i < conversations.size(); ++i) {
    auto& c = conversations[i];
    c.SpaceId = "space";
    c.ConvId = "si_u1_u" + std::to_string(i);
    c.ConvType = 1;
    c.ShowName = "name \u00e9 " + std::to_string(i);
    c.HashShare = "share-" + std::to_string(i);
    // The token is nested two levels down: JSON text inside the content string of another JSON
    // text.
    c.LastMessage = R"({"clientMsgID":"m","content":"{\"token\":\"t\"}"})";
    c.MaxTSeq = static_cast<int64_t>(i) * 1000;
    c.MarkUnread = i % 2 == 0;
    c.LocalEx = "password=x";
  }
  for (size_t n : {size_t{1}, size_t{3}, conversations.size()}) {
    const std::vector<LocalConversation> rows(conversations.begin(), conversations.begin() + n);
    const std::string form = LogFormOf(LocalConversation::Meta(), rows);
    EXPECT_EQ(form, SanitisedText(LocalConversation::Meta(), rows)) << n;
    // The share values must not appear in the log form. This is asserted apart from the equality,
    // which would hold just as well if both paths let them through.
    EXPECT_EQ(form.find("share-"), std::string::npos);
  }
}

}  // namespace
}  // namespace pc::model_struct
