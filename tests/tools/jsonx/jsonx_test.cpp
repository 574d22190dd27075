/*
 * Pins how records, plain values and JSON trees turn into text and back. Field lists declared by
 * macro drive Write, Read and ToTree, and small records here stand for the kinds of field and
 * flag. Text tests cover escaping, number forms, syntax and the nesting bound. The tree tests work
 * by comparison: a tree built or changed directly must equal the one got by writing text and
 * parsing it, with random trees widening the hand-picked cases.
 */
#include "tools/jsonx/jsonx.h"
#include "tools/jsonx/read_back.h"
#include "tools/jsonx/tree.h"
#include "tools/jsonx/tree_parse.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <random>

namespace pc::jsonx {
namespace {

// b carries kOpt, so a zero b is left out on writing: a default Inner gives {"a":""}.
struct Inner {
  std::string a;
  int32_t b = 0;
  PC_JSONX_FIELDS(Inner, PC_JX(a), PC_JX(b, kOpt))
};

struct Outer {
  std::string name;
  int64_t big = 0;
  uint64_t ubig = 0;
  int16_t small = 0;
  bool flag = false;
  double ratio = 0;
  float f32 = 0;
  std::optional<int32_t> maybe;
  std::vector<std::string> tags;
  std::optional<std::vector<int32_t>> present;
  std::map<std::string, std::string> props;
  Inner inner;
  std::optional<Inner> opt_inner;
  Raw raw;
  nlohmann::json any;
  PC_JSONX_FIELDS(Outer, PC_JX(name), PC_JX(big), PC_JX(ubig), PC_JX(small), PC_JX(flag), PC_JX(ratio),
                  PC_JX(f32, kOpt), PC_JX(maybe), PC_JX(tags), PC_JX(present), PC_JX(props, kOpt), PC_JX(inner),
                  jsonx::F("optInner", &Self::opt_inner, kOpt), PC_JX(raw, kOpt), PC_JX(any, kOpt))
};

// The keys of in sit beside selected instead of under a key of their own. An unset in writes none
// of them, and reading "a" is enough to create it.
struct Embedding {
  std::optional<Inner> in;
  bool selected = false;
  PC_JSONX_FIELDS(Embedding, PC_JX_EMBED(in), PC_JX(selected))
};

TEST(JsonxRecord, WritesDeclarationOrderAndLeavesOutEmptyOptKeys) {
  Outer o;
  EXPECT_EQ(Write(o),
            R"({"name":"","big":0,"ubig":0,"small":0,"flag":false,"ratio":0,"maybe":null,"tags":null,)"
            R"("present":null,"inner":{"a":""}})");
  // An optional that is set but empty differs from an unset one: present now writes [] and maybe
  // writes 0, where both gave null before. The plain vector tags still gives null when empty.
  o.present.emplace();
  o.maybe = 0;
  // Raw text is copied as it stands, so the leading space and the digits 2.50 must show up
  // unchanged in the expected output.
  o.raw.text = R"( {"k" : [1, 2.50]})";
  o.props = {{"z", "1"}, {"a", "<&>"}};
  EXPECT_EQ(Write(o),
            R"({"name":"","big":0,"ubig":0,"small":0,"flag":false,"ratio":0,"maybe":0,"tags":null,)"
            R"("present":[],"props":{"a":"\u003c\u0026\u003e","z":"1"},"inner":{"a":""},)"
            R"("raw": {"k" : [1, 2.50]}})");
}

struct KeptEmpty {
  std::vector<int32_t> list;
  std::map<std::string, int32_t> map;
  std::vector<int32_t> plain;
  PC_JSONX_FIELDS(KeptEmpty, PC_JX(list, kKeepEmpty), PC_JX(map, kKeepEmpty), PC_JX(plain))
};

TEST(JsonxRecord, KeepEmptyWritesEmptyListsAndMapsAsSuch) {
  KeptEmpty k;
  EXPECT_EQ(Write(k), R"({"list":[],"map":{},"plain":null})");
  k.list = {1};
  k.map = {{"a", 2}};
  EXPECT_EQ(Write(k), R"({"list":[1],"map":{"a":2},"plain":null})");
  KeptEmpty back;
  // Read returns a null error on success, and null is accepted for a plain list, which stays
  // empty.
  ASSERT_EQ(Read(R"({"list":[],"map":{},"plain":null})", back), nullptr);
  EXPECT_TRUE(back.list.empty() && back.map.empty() && back.plain.empty());
}

TEST(JsonxRecord, ReadsExactIntegersRawBytesAndFoldedKeys) {
  Outer o;
  // The integers sit at the ends of their types' ranges, where a detour through double would lose
  // digits. NAME and OptInner match their fields despite the different case, and the unknown key
  // zzz is passed over.
  auto err = Read(R"({"NAME":"x","big":-9223372036854775808,"ubig":18446744073709551615,"small":-32768,)"
                  R"("raw":{"b" : 1.0E2 },"any":{"n":12345678901234567890},"OptInner":{"a":"q"},"zzz":[1]})",
                  o);
  ASSERT_FALSE(err) << errs::Text(err);
  EXPECT_EQ(o.name, "x");
  EXPECT_EQ(o.big, INT64_MIN);
  EXPECT_EQ(o.ubig, UINT64_MAX);
  EXPECT_EQ(o.small, -32768);
  EXPECT_EQ(o.raw.text, R"({"b" : 1.0E2 })");
  EXPECT_EQ(o.any["n"].get<uint64_t>(), 12345678901234567890ull);
  ASSERT_TRUE(o.opt_inner);
  EXPECT_EQ(o.opt_inner->a, "q");
}

TEST(JsonxRecord, EmbeddedKeysSitAtTopLevel) {
  Embedding e;
  EXPECT_EQ(Write(e), R"({"selected":false})");
  ASSERT_FALSE(Read(R"({"a":"x","selected":true})", e));
  ASSERT_TRUE(e.in);
  EXPECT_EQ(e.in->a, "x");
  EXPECT_EQ(Write(e), R"({"a":"x","selected":true})");
}

}  // namespace
}  // namespace pc::jsonx

namespace pc::jsonx {
namespace {

TEST(JsonxText, EscapingBothWays) {
  std::string s;
  ASSERT_FALSE(Read(R"("a\"\\\/\n\u00e9\ud83d\ude00\ud800x")", s));
  EXPECT_EQ(s, "a\"\\/\n\xC3\xA9\xF0\x9F\x98\x80\xEF\xBF\xBDx");
  ASSERT_FALSE(Read("\"bad\xFFutf8\"", s));
  EXPECT_EQ(s, "bad\xEF\xBF\xBDutf8");
  EXPECT_EQ(Write(std::string("<a&b>\t\x01\xE2\x80\xA8\xFF\"")),
            R"("\u003ca\u0026b\u003e\t\u0001\u2028\ufffd\"")");
}

TEST(JsonxText, NumbersTakeTheirShortestForm) {
  struct Case {
    double v;
    const char* want;
  } cases[] = {{0, "0"}, {1.5, "1.5"}, {-2, "-2"}, {1e21, "1e+21"}, {1e-7, "1e-7"}, {123456.789, "123456.789"}};
  for (const auto& c : cases) EXPECT_EQ(Write(c.v), c.want);
  EXPECT_EQ(Write(0.1f), "0.1");
  float f = 0;
  EXPECT_TRUE(Read("1e39", f));  // beyond 32-bit range
  // Overflow is an error for a float, but underflow is not: 1e-60 is read as zero.
  EXPECT_FALSE(Read("1e-60", f));
  EXPECT_EQ(f, 0.0f);
}

TEST(JsonxText, SyntaxEdges) {
  for (const char* bad : {"", " ", "01", "1.", "-", "[1,]", R"({"a"})", R"({"a":1,})", "tru", "\"\x01\"", "1 2",
                          "\"\\x\""}) {
    EXPECT_FALSE(Valid(bad)) << bad;
  }
  EXPECT_TRUE(Valid(" [1, -0.5e+3, {\"a\": [true, false, null]}] "));
  std::string deep(kMaxDepth + 1, '[');
  // deep has one level too many. Taking one character off each end leaves exactly kMaxDepth
  // opening and closing brackets, the deepest text that is still valid.
  deep += std::string(kMaxDepth + 1, ']');
  EXPECT_FALSE(Valid(deep));
  EXPECT_TRUE(Valid(deep.substr(1, deep.size() - 2)));
}

TEST(JsonxTree, NestingIsBoundWhileReadingInBothTreeKinds) {
  EXPECT_EQ(kMaxDepth, 256u) << "the sanitiser masks from the same depth";
  auto nested = [](size_t depth) { return std::string(depth, '[') + "7" + std::string(depth, ']'); };
  const struct {
    size_t depth;
    size_t bound;
    bool read;
  } cases[] = {{1, kMaxDepth, true},          {kMaxDepth, kMaxDepth, true},  {kMaxDepth + 1, kMaxDepth, false},
               {1000000, kMaxDepth, false},   {kMaxDepth + 2, kMaxDepth + 2, true}, {3, 2, false}};
  for (const auto& c : cases) {
    const std::string text = nested(c.depth);
    auto tree = ReadTree(text, c.bound);
    EXPECT_EQ(tree.has_value(), c.read) << c.depth << " within " << c.bound;
    EXPECT_EQ(ParseTree<nlohmann::ordered_json>(text, c.bound).is_discarded(), !c.read) << c.depth;
    if (c.read) {
      EXPECT_EQ(tree->dump(), text);
    } else {
      EXPECT_NE(errs::Text(tree.error()).find("depth"), std::string::npos);
    }
  }
  // Objects count as arrays do; syntax failures stay failures with the library's reason.
  EXPECT_TRUE(ReadTree(R"({"a":{"b":[1]}})", 3));
  // Two objects and one array make three levels, one more than this bound.
  EXPECT_FALSE(ReadTree(R"({"a":{"b":[1]}})", 2));
  for (const char* bad : {"", " ", "[1,]", "1 2", R"({"a"})"}) {
    auto tree = ReadTree(bad);
    ASSERT_FALSE(tree) << bad;
    EXPECT_FALSE(errs::Text(tree.error()).empty());
  }
  EXPECT_EQ(ReadTree(" {\"n\": 18446744073709551615} ")->at("n").get<uint64_t>(), 18446744073709551615u);
}

TEST(JsonxText, DumpSortsKeysForLogLines) {
  nlohmann::json j = {{"b", 1}, {"a", "<x>"}, {"c", {{"z", nullptr}, {"y", 2.5}}}};
  EXPECT_EQ(Dump(j), R"({"a":"\u003cx\u003e","b":1,"c":{"y":2.5,"z":null}})");
}

TEST(JsonxRecord, SyntaxFailureLeavesTargetUntouchedTypeFailureFillsTheRest) {
  Inner in{"keep", 5};
  // The closing brace is missing, so the whole text is refused before a is assigned.
  EXPECT_TRUE(Read(R"({"a":"x","b":1)", in));
  EXPECT_EQ(in.a, "keep");
  // Both values for b have the wrong type for an int32_t, yet a, which stands between them, is
  // still filled and b keeps its 5.
  auto err = Read(R"({"b":"no","a":"y","b":2.5})", in);
  ASSERT_TRUE(err);
  EXPECT_NE(errs::Text(err).find("\"b\""), std::string::npos);
  EXPECT_EQ(in.a, "y");
  EXPECT_EQ(in.b, 5);
  ASSERT_FALSE(Read(R"({"a":null})", in));  // null changes nothing
  EXPECT_EQ(in.a, "y");
}


struct Quoting {
  std::string text;
  Box<Quoting> quoted;
  std::optional<Inner> in;
  std::string a;  // also a key of the embedded record: the later one is kept
  std::vector<int32_t> kept;
  std::optional<std::map<std::string, int32_t>> present;
  PC_JSONX_FIELDS(Quoting, PC_JX(a), PC_JX_EMBED(in), PC_JX(text), PC_JX(quoted, kOpt), PC_JX(kept, kKeepEmpty),
                  PC_JX(present))
};

// A record's tree is built without its text: the same tree, and the same sorted text, as decoding
// what Write gives, for every kind of field.
TEST(JsonxTree, RecordTreesAreTheirDecodedText) {
  // Write's text goes through the library's own parser and serves as the expected tree. That
  // parser throws on invalid text, so Write has to give valid JSON for every value passed here.
  auto same = [](const auto& v, const char* what) {
    const nlohmann::json decoded = nlohmann::json::parse(Write(v));
    const nlohmann::json built = ToTree(v);
    EXPECT_EQ(built, decoded) << what;
    EXPECT_EQ(Dump(built), Dump(decoded)) << what;
  };
  Outer o;
  same(o, "zero");
  o.name = "bad \xff byte, cut \xc3, <&> \u2028 \x01";
  o.big = -9000000000000000000;
  o.ubig = 18000000000000000000u;
  o.small = -3;
  o.flag = true;
  o.ratio = 0.1;
  o.f32 = 0.1f;
  o.maybe = -1;
  o.tags = {"x", "\xfe"};
  o.present.emplace();
  // Both a\xff and a\xfe are repaired to the same key. The map holds a\xfe first, so in the text
  // "<&>" comes after "2" and is the value the parser keeps; ToTree has to settle the clash alike.
  o.props = {{"z", "1"}, {"a\xff", "<&>"}, {"a\xfe", "2"}};
  o.inner = {"in", 7};
  o.opt_inner = Inner{"", 0};
  o.raw.text = R"( {"k" : [1, 2.50], "b": null})";
  o.any = {{"n", 1}, {"list", {1, "two", nullptr}}};
  same(o, "full");
  // NaN and text that is not JSON cannot be written as they are, so both ways must agree on what
  // stands in their place.
  o.ratio = std::nan("");
  o.raw.text = "not json";
  o.present = std::vector<int32_t>{4, -5};
  same(o, "no JSON form");

  Embedding e;
  same(e, "nothing embedded");
  e.in = Inner{"a", 2};
  same(e, "embedded");

  Quoting q;
  same(q, "empty quote");
  q.a = "top";
  q.in = Inner{"embedded", 1};
  q.text = "outer";
  q.quoted = Quoting{};
  q.quoted->text = "inner \xff";
  q.quoted->kept = {1};
  q.present.emplace();
  same(q, "quoting");
  q.present = std::map<std::string, int32_t>{{"k", 0}};
  // The embedded a is listed after the record's own, so it wins a clash: "embedded" before this
  // swap, "top" after it. A tree that kept the wrong one would show in either round.
  std::swap(q.a, q.in->a);
  same(q, "clashing keys");
}

}  // namespace
}  // namespace pc::jsonx

namespace pc::jsonx {
namespace {

// Same value, same type at every node and same key order: what equality alone does not check
// (1 equals 1u and 1.0).
template <class J>
void ExpectSameTree(const J& got, const J& want, const std::string& where) {
  // A failed ASSERT leaves only the current call, so after a mismatch in one child the caller
  // still goes on to the next.
  ASSERT_EQ(got.type(), want.type()) << where << ": " << got.dump() << " vs " << want.dump();
  if (got.is_object()) {
    ASSERT_EQ(got.size(), want.size()) << where;
    // Only g is tested for its end; w stays in range because the sizes were found equal just
    // above.
    for (auto g = got.begin(), w = want.begin(); g != got.end(); ++g, ++w) {
      ASSERT_EQ(g.key(), w.key()) << where;
      ExpectSameTree(g.value(), w.value(), where + "." + g.key());
    }
  } else if (got.is_array()) {
    ASSERT_EQ(got.size(), want.size()) << where;
    for (size_t i = 0; i < got.size(); ++i) ExpectSameTree(got[i], want[i], where + "[" + std::to_string(i) + "]");
  } else {
    EXPECT_EQ(got, want) << where;
  }
}

// Runs one tree both ways: through Dump and ReadTree, and through TakeReadBackForm, which works on
// the tree itself. Both must accept or both refuse. An accepted tree must match the parsed one
// node by node, and a refused one must be left as it was.
template <class J>
void ExpectReadBackFormIsTheTextReadBack(J tree, const std::string& name, size_t bound = kMaxDepth) {
  const J before = tree;
  // Has to come before TakeReadBackForm, which changes the tree in place; dumping afterwards would
  // compare the result with itself.
  auto viaText = ReadTree<J>(Dump(tree), bound);
  const bool taken = TakeReadBackForm(tree, bound);
  ASSERT_EQ(taken, viaText.has_value()) << name;
  if (!taken) return ExpectSameTree(tree, before, name + " (left whole)");
  ExpectSameTree(tree, *viaText, name);
}

// Wraps leaf in depth arrays. An object as leaf adds one more level, so Nested(kMaxDepth - 1,
// object) sits exactly at the bound and Nested(kMaxDepth, object) is one past it.
nlohmann::ordered_json Nested(size_t depth, nlohmann::ordered_json leaf) {
  for (size_t i = 0; i < depth; ++i) leaf = nlohmann::ordered_json::array({std::move(leaf)});
  return leaf;
}

TEST(JsonxReadBack, EveryKindOfValueTakesTheFormItsTextReadsBackAs) {
  using OJ = nlohmann::ordered_json;
  const std::string bad = "a\xff\xc3(\xed\xa0\x80z";  // a stray byte, a cut pair, an encoded surrogate
  OJ repairedTwice = OJ::object();
  repairedTwice["k\xff"] = 1;  // both keys read back as "k\ufffd": one key, first place, last value
  repairedTwice["x"] = 2;
  repairedTwice["k\xfe"] = 3;
  OJ binary = OJ::binary({1, 2, 3});
  // In the floats, 1e21 is written with an exponent, and 1e21 - 131072 is the nearest double below
  // it, as doubles there lie 2^17 apart. The pair thus tests both sides of that value.
  const std::vector<std::pair<std::string, OJ>> cases = {
      {"scalars", OJ{{"n", nullptr}, {"t", true}, {"f", false}, {"s", "plain <&> \u2028 \"q\" \\ \t"}}},
      {"integers", OJ{{"zero", 0}, {"pos", 42}, {"neg", -7}, {"min", INT64_MIN}, {"max", INT64_MAX},
                      {"umax", UINT64_MAX}, {"u", 5u}}},
      {"floats", OJ{{"whole", 3.0}, {"frac", 0.1}, {"negzero", -0.0}, {"big", 1e300}, {"edge", 1e21},
                    {"under", 1e21 - 131072}, {"tiny", 1e-7}, {"neg", -2.5}, {"huge_whole", 123456789012345678901.0}}},
      {"no JSON form", OJ{{"nan", std::nan("")}, {"inf", INFINITY}, {"ninf", -INFINITY}, {"bin", binary}}},
      {"invalid UTF-8 in strings", OJ{{"v", bad}, {"arr", OJ::array({bad, "ok", "\xef\xbf\xbd"})}}},
      {"invalid UTF-8 in a key", OJ{{"outer", OJ{{bad, 1}, {"b", {{"c", -1}}}}}}},
      {"keys repaired into one", OJ{{"o", repairedTwice}}},
      {"received conversation item", OJ::parse(R"({"uniqueId":"s1_1_u2","convType":1,"unreadCount":3,
           "latestMsg":{"seq":18446744073709551615,"content":"{\"text\":\"hi\"}","sendTime":1.5e12},
           "ext":[],"draft":{},"pinned":false,"score":-1})")},
      {"at the depth bound", Nested(kMaxDepth - 1, OJ{{"s", bad}})},
      {"past the depth bound", Nested(kMaxDepth, OJ{{"s", bad}, {"n", 1}})},
  };
  for (const auto& [name, tree] : cases) {
    ExpectReadBackFormIsTheTextReadBack(tree, name);
    // Sorted storage changes the order in which clashing keys meet: k\xfe now comes before k\xff,
    // the reverse of the insertion order above.
    ExpectReadBackFormIsTheTextReadBack(nlohmann::json(tree), name + " (sorted tree)");
  }
  // A smaller bound counts containers as the reader does.
  ExpectReadBackFormIsTheTextReadBack(Nested(3, OJ{{"n", 1}}), "four within four", 4);
  // Four arrays around an object make five containers, so this tree must be refused and left
  // whole.
  ExpectReadBackFormIsTheTextReadBack(Nested(4, OJ{{"n", 1}}), "five within four", 4);
  // A scalar opens no container and fits a bound of zero, while even an empty array counts as one
  // level.
  EXPECT_TRUE(NestsWithin(OJ(1), 0));
  EXPECT_FALSE(NestsWithin(OJ::array(), 0));
}

TEST(JsonxReadBack, RandomTreesTakeTheFormTheirTextReadsBackAs) {
  // The fixed seed gives the same sequence of random numbers on each run, so a failure can be met
  // again.
  std::mt19937_64 rng(124);
  const std::vector<std::string> words = {"a", "b", "uniqueId", "k\xff", "k\xfe", "\xc3", "\xe2\x80\xa8", "<x>", "x"};
  std::function<nlohmann::ordered_json(int)> make = [&](int depth) -> nlohmann::ordered_json {
    // Past depth 4 only the seven scalar cases can be drawn, which ends the recursion: containers
    // occur at depths 0 to 4, so at most five nest.
    switch (rng() % (depth > 4 ? 7 : 9)) {
      case 0: return nullptr;
      case 1: return rng() % 2 == 0;
      // Shifting by a random amount spreads the values over all magnitudes instead of leaving
      // nearly all of them close to 64 bits wide; the signed shift keeps negative numbers
      // negative.
      case 2: return static_cast<int64_t>(rng()) >> (rng() % 64);
      case 3: return rng() >> (rng() % 64);
      case 4: {
        const double picks[] = {0.5, 3.0, -0.0, 1e21, 1e22, 7e-8, std::nan(""), INFINITY, 1e17};
        return picks[rng() % std::size(picks)] * ((rng() % 2) ? 1 : -1);
      }
      case 5:
      // Joining two words can leave a cut \xc3 in front of other bytes or at the end, and yields
      // more distinct strings than the list holds.
      case 6: return words[rng() % words.size()] + words[rng() % words.size()];
      case 7: {
        auto o = nlohmann::ordered_json::object();
        for (size_t i = rng() % 5; i > 0; --i) o[words[rng() % words.size()]] = make(depth + 1);
        return o;
      }
      default: {
        auto a = nlohmann::ordered_json::array();
        for (size_t i = rng() % 5; i > 0; --i) a.push_back(make(depth + 1));
        return a;
      }
    }
  };
  for (int i = 0; i < 400; ++i) {
    auto tree = make(0);
    // Five is the deepest nesting make can give, so no tree is refused here. That matters for NaN
    // leaves, which would not compare equal to themselves in a tree left whole.
    ExpectReadBackFormIsTheTextReadBack(tree, "random " + std::to_string(i) + " " + Dump(tree), 5);
    // A fatal failure inside the helper returns only from the helper, so the loop has to stop
    // itself.
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace pc::jsonx
