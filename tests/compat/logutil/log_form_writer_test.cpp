// Values written straight into their log form give what sanitising their encoded text gives.
#include <random>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "compat/logutil/log_form_writer.h"
#include "compat/logutil/sanitize.h"
#include "tools/jsonx/writer.h"

namespace pc::logutil {
namespace {

using json = nlohmann::json;

// Builds a value by recursion. Kinds 5 and 6 are the containers, and past depth 4 the draw is
// taken modulo 5, so values at depth 5 are scalars and the recursion ends there. A seed repeats
// its values only with the same compiler, because the language leaves open the order of several
// rng() calls within one expression.
json RandomLoggedValue(std::mt19937& rng, int depth) {
  static const char* keys[] = {"a", "b", "Token", "password", "zz", "id", "x\u00e9", "PASSWORD", "n", "m",
                               "accessToken", "list", "k", "deep", " code ", "note"};
  static const char* texts[] = {"plain", "token=abc&x=1", "{\"password\":\"p\"}", "a \"quoted\" <b>&amp;",
                                "https://h.example/p?X-Amz-Signature=abc&y=1", "\u00e9\u2028", ""};
  const int kind = depth > 4 ? static_cast<int>(rng() % 5) : static_cast<int>(rng() % 7);
  switch (kind) {
    case 0: return static_cast<int64_t>(rng() % 100000) - 50000;
    case 1: return std::string(texts[rng() % std::size(texts)]) + std::string(rng() % 40, 'a' + rng() % 26);
    case 2: return rng() % 2 == 0;
    case 3: return 1.5 * static_cast<double>(rng() % 1000);
    // 18000000000000000000 lies above the largest signed 64-bit number (about 9.22e18) and below
    // the largest unsigned one (about 1.84e19), so it has to stay unsigned all the way to the
    // output.
    case 4: return rng() % 2 == 0 ? json(nullptr) : json(uint64_t{18000000000000000000u});
    case 5: {
      json o = json::object();
      const int n = static_cast<int>(rng() % 40);
      for (int i = 0; i < n; ++i) {
        // About a third of the keys get a number, so "Token" may become "Token417", which is a
        // different key. A key drawn twice overwrites its earlier value, so the object can end up
        // with fewer than n members.
        o[std::string(keys[rng() % std::size(keys)]) + (rng() % 3 == 0 ? std::to_string(rng() % 500) : "")] =
            RandomLoggedValue(rng, depth + 1);
      }
      return o;
    }
    default: {
      json a = json::array();
      const int n = static_cast<int>(rng() % 60);
      for (int i = 0; i < n; ++i) a.push_back(RandomLoggedValue(rng, depth + 1));
      return a;
    }
  }
}

std::string Written(const json& v) {
  LogFormWriter w;
  w.Json(v);
  return w.Take();
}

// dump() throws on invalid UTF-8. The generator makes only valid text, so the call is fine here,
// and raw bytes get their own test below.
TEST(LogFormWriter, DecodedValuesGiveTheirTextsSanitisedForm) {
  std::mt19937 rng(11);
  for (int i = 0; i < 100; ++i) {
    const json v = RandomLoggedValue(rng, 0);
    const std::string text = v.dump();
    EXPECT_EQ(Written(v), SanitizeByDecoding(text)) << text.substr(0, 300);
  }
}

// Strings and keys as a record holds them, invalid UTF-8 included: the cut strings, the masked
// pairs inside them and the replaced bytes match the text's sanitised form.
TEST(LogFormWriter, RawStringsAndKeysGiveTheirEncodedTextsSanitisedForm) {
  // The 'x' run takes 4090 bytes, so "&token" fills bytes 4091 to 4096 and "=" is byte 4097.
  // Behind the six bytes of {"a":" the run itself ends at exactly 4096, so the shapes below move
  // the pair about the cut.
  std::string longWithPair(4090, 'x');
  longWithPair += "&token=secretvalue&rest=" + std::string(200, 'y');
  std::string cutInsideLetter(4096, 'z');
  cutInsideLetter += "\u00e9\u00e9";
  // \xc3 opens a two-byte letter that never gets its second byte, and \xed\xa0\x80 spells a
  // surrogate, which UTF-8 forbids. \xef\xbf\xbd is the valid encoding of U+FFFD itself and has to
  // come through as it is.
  const std::string cases[] = {
      "plain",
      "bad \xff byte \xc3 cut",
      "\xed\xa0\x80 encoded surrogate",
      "\xef\xbf\xbd kept replacement",
      "line\nsep\u2028 and \x01 control",
      "password=hunter2&next=1",
      "{\"refreshToken\":\"r\",\"x\":1}",
      "https://bucket.example/o?X-Amz-Credential=c&X-Amz-Signature=s",
      longWithPair,
      "token=" + std::string(5000, 'v') + "&after=1",  // masked only as far as the kept part reaches
      cutInsideLetter,
      std::string(5000, 'q'),
  };
  for (const auto& s : cases) {
    for (int shape = 0; shape < 3; ++shape) {
      // Both writers get the same calls in the same order, so a difference can only come from how
      // the form masks, cuts or replaces bytes.
      jsonx::Writer text;
      LogFormWriter form;
      if (shape == 0) {  // a member's value
        text.BeginObject(), text.Key("a"), text.String(s), text.EndObject();
        form.BeginObject(), form.Key("a"), form.String(s), form.EndObject();
      } else if (shape == 1) {  // a key
        text.BeginObject(), text.Key(s), text.Int(1), text.EndObject();
        form.BeginObject(), form.Key(s), form.Int(1), form.EndObject();
      } else {  // array elements, the second past any cut the first makes
        text.BeginArray(), text.String(s), text.String(s), text.Bool(true), text.EndArray();
        form.BeginArray(), form.String(s), form.String(s), form.Bool(true), form.EndArray();
      }
      EXPECT_EQ(form.Take(), SanitizeByDecoding(text.Take())) << "shape " << shape << ": " << s.substr(0, 80);
    }
  }
}

// A value kept in insertion order, as an answer's list is built: written with each object's
// members in key order, it gives what sanitising the answer's text gives.
using ordered = nlohmann::ordered_json;

// Copies a value with each object's members inserted in reverse key order: {"a":1,"b":2} becomes
// {"b":2,"a":1}. A writer that simply followed insertion order would then fail the comparison with
// the sanitised text, whose members are sorted.
ordered Reordered(const json& v) {
  if (v.is_array()) {
    ordered out = ordered::array();
    for (const auto& e : v) out.push_back(Reordered(e));
    return out;
  }
  if (!v.is_object()) return ordered(v);
  ordered out = ordered::object();
  for (auto it = v.rbegin(); it != v.rend(); ++it) out[it.key()] = Reordered(*it);
  return out;
}

// Compact output (-1) with non-ASCII letters left as they are (false). The replace handler turns
// invalid UTF-8 into U+FFFD where the default one would throw, which the cases with broken names
// need.
std::string AnswerText(const ordered& v) { return v.dump(-1, ' ', false, ordered::error_handler_t::replace); }

std::string WrittenOrdered(const ordered& v) {
  LogFormWriter w;
  w.Json(v);
  return w.Take();
}

ordered ListItem(int i, const std::string& showName, ordered extra = ordered::object()) {
  ordered item = {{"uniqueId", "parlova#main#100#c-" + std::to_string(i)},
                  {"spaceId", "main"},
                  {"convType", 100},
                  {"convId", "c-" + std::to_string(i)},
                  {"showName", showName},
                  {"avatar", nullptr},
                  {"unreadCount", 0},
                  {"lastMsgSeq", uint64_t{18000000000000000000u}},
                  {"isPinned", false},
                  {"lastMsgText", {{"text", "Contact...: hi"}, {"actions", ""}}}};
  // A member of extra replaces the one of the same name or is appended after the fixed members, so
  // extra keys start out of key order.
  for (auto& [k, v] : extra.items()) item[k] = v;
  return item;
}

// Random values come first, then lists shaped like real answers. The expected side goes through
// SanitizePayload, the entry point that takes text.
TEST(LogFormWriter, OrderedValuesGiveTheirAnswerTextsSanitisedForm) {
  std::mt19937 rng(29);
  for (int i = 0; i < 100; ++i) {
    const ordered v = Reordered(RandomLoggedValue(rng, 0));
    EXPECT_EQ(WrittenOrdered(v), SanitizePayload(AnswerText(v))) << AnswerText(v).substr(0, 300);
  }

  // One item encodes to more than 200 bytes, so 200 of them come to over 40000, far past the
  // 4096-byte cut.
  ordered many = ordered::array();
  for (int i = 0; i < 200; ++i) many.push_back(ListItem(i, "Contact " + std::to_string(i) + " needle"));
  const struct {
    const char* what;
    ordered list;
  } cases[] = {
      {"no items", ordered::array()},
      {"one item", ordered::array({ListItem(1, "Needle")})},
      {"items past the cut", many},
      {"invalid UTF-8 in a name", ordered::array({ListItem(2, "bad \xff name \xc3"), ListItem(3, "\xed\xa0\x80")})},
      {"a name past the cut", ordered::array({ListItem(4, std::string(5000, 'n')), ListItem(5, "after")})},
      {"sensitive members at depth",
       ordered::array({ListItem(6, "x", {{"extProp", {{"token", "t"}, {"Password", {{"a", 1}}}, {"ok", "1"}}}})})},
      {"pairs inside strings", ordered::array({ListItem(7, "password=hunter2&next=1",
                                                        {{"draftTextMsg", "{\"accessToken\":\"a\"}"}})})},
      {"keys ordered by byte", ordered::array({ListItem(8, "k", {{"Zed", 1}, {"aa", 2}, {"\u00e9", 3}, {"B", 4}})})},
      {"nested lists and scalars",
       ordered::array({ordered::array({nullptr, 1.25, -7, true, ordered::object(), ordered::array()}), "text", 3})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WrittenOrdered(c.list), SanitizePayload(AnswerText(c.list))) << c.what;
  }
}

// A masked member's value is left out whatever it holds, and writing goes on after it.
TEST(LogFormWriter, MaskedMembersDropTheirWholeValue) {
  LogFormWriter w;
  w.BeginObject();
  w.Key("accessToken");
  // The value under a masked key is still written with balanced calls. The writer has to follow
  // the nesting to know that this object's own EndObject, not the EndArray inside it, ends what is
  // dropped.
  w.BeginObject();
  w.Key("inner");
  w.BeginArray();
  w.String("hidden");
  w.EndArray();
  w.EndObject();
  // The comma before "b" must appear although nothing of the dropped object was written.
  w.Key("b");
  w.Uint(2);
  w.Key("token");
  w.String("hidden");
  w.Key("z");
  w.Int(-3);
  w.EndObject();
  EXPECT_EQ(w.Take(), R"({"accessToken":"***","b":2,"token":"***","z":-3})");
}

}  // namespace
}  // namespace pc::logutil
