// The position helpers, the protected spans and the placeholder round trip, case by case.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <re2/re2.h>

#include "export/api_impl/msg/translate/translate_patterns.h"
#include "export/api_impl/msg/translate/translate_placeholders.h"
#include "export/api_impl/msg/translate/translate_spans.h"
#include "export/api_impl/msg/translate/utf16_text.h"

namespace pc::api_impl::msg_translate {
namespace {

using nlohmann::json;

// Checks the path a text takes around a translation. collectTranslateSpans finds the mentions,
// links, addresses and emoji to protect, rewriteTranslatePlaceholders swaps each for a numbered
// form such as [__ph_0__] and keeps a table, and restoreTranslateResult uses that table to put the
// originals back into the answer. Texts are UTF-8 bytes while positions and lengths count UTF-16
// units, so most expected numbers differ from byte offsets once a character is not ASCII. SpanView
// reduces a span to its kind and place, so whole lists can be compared in one assertion.
struct SpanView {
  std::string type;
  int64_t start;
  int64_t length;
  bool operator==(const SpanView&) const = default;
};
// GoogleTest prints values through this operator, so a failed comparison shows {at 3 4} and not
// raw bytes.
std::ostream& operator<<(std::ostream& os, const SpanView& s) {
  return os << "{" << s.type << " " << s.start << " " << s.length << "}";
}

// Drops the remaining fields of a span, such as origin, which a test has to check separately.
std::vector<SpanView> viewOf(const std::vector<PhSpan>& spans) {
  std::vector<SpanView> out;
  for (const auto& s : spans) out.push_back({s.type, s.start, s.length});
  return out;
}

// Builds the JSON of a list with one mention. The length includes the @ sign, so a nickname of
// three letters has length 4.
std::string mention(const std::string& nick, const std::string& id, int64_t start, int64_t length) {
  return json::array({{{"nickName", nick}, {"accountId", id}, {"start", start}, {"length", length}}}).dump();
}

TEST(Utf16Text, PositionsCountUtf16UnitsAndInvalidBytesReadAsReplacement) {
  // "a", U+00E9 (2 bytes), U+1F600 (4 bytes, 2 units), "b"
  const std::string text = "a\xC3\xA9\xF0\x9F\x98\x80" "b";
  // 1 + 1 + 2 + 1 = 5 units for 8 bytes.
  EXPECT_EQ(utf16Length(text), 5);
  // Byte 3 is where the emoji starts, after two units; byte 7 is just behind it, at 2 + 2 = 4. An
  // offset past the end, like 99, gives the full length.
  EXPECT_EQ(utf16IndexAtByte(text, 3), 2);
  EXPECT_EQ(utf16IndexAtByte(text, 7), 4);
  EXPECT_EQ(utf16IndexAtByte(text, 99), 5);
  EXPECT_EQ(utf16Slice(text, 2, 2), "\xF0\x9F\x98\x80");
  // Half of a surrogate pair comes back as U+FFFD.
  EXPECT_EQ(utf16Slice(text, 2, 1), "\xEF\xBF\xBD");
  // A length that runs too far is cut at the end, and a start behind the end, as in the next line,
  // gives an empty text.
  EXPECT_EQ(utf16Slice(text, 4, 100), "b");
  EXPECT_EQ(utf16Slice(text, 9, 1), "");
  // Units 1 to 3 are the accented letter and both halves of the emoji, so just a and b remain
  // around the new text.
  EXPECT_EQ(utf16ReplaceRange(text, 1, 3, "--"), "a--b");
  // Each invalid byte is one U+FFFD (one unit).
  const std::string broken = "x\xFF\xC3y";
  // The byte C3 opens a two-byte sequence, but y cannot continue it. C3 alone is invalid and y
  // survives: 1 + 1 + 1 + 1 = 4.
  EXPECT_EQ(utf16Length(broken), 4);
  EXPECT_EQ(validUtf8(broken), "x\xEF\xBF\xBD\xEF\xBF\xBDy");
  EXPECT_EQ(utf16Slice(broken, 1, 1), "\xEF\xBF\xBD");
}

TEST(Utf16Text, FindAllGivesUtf16PlacesAndGroups) {
  const std::string text = "\xF0\x9F\x98\x80 [__ph_3__] \xC3\xA9[__ph_12__]";
  const auto matches = utf16FindAll(text, placeholderPattern());
  ASSERT_EQ(matches.size(), 2u);
  // The emoji takes 2 units and the space 1, so the first match starts at 3. It ends at 13, and a
  // space and the accented letter put the second one at 15.
  EXPECT_EQ(matches[0].start, 3);
  EXPECT_EQ(matches[0].length, 10);
  // Group 0 is the first capture, the number, and not the whole match, which is in text.
  EXPECT_EQ(matches[0].groups.at(0), "3");
  EXPECT_EQ(matches[1].start, 15);
  EXPECT_EQ(matches[1].length, 11);
  EXPECT_EQ(matches[1].text, "[__ph_12__]");
}

TEST(TranslatePatterns, AllCompileAndTheLinkPatternIsTheSpecifiedOne) {
  for (const re2::RE2* p : {&linkPattern(), &emailPattern(), &bracketPattern(), &placeholderPattern(),
                            &loosePlaceholderPattern(), &nothingToTranslatePattern()}) {
    // RE2 does not throw on a bad pattern; it has to be asked through ok().
    EXPECT_TRUE(p->ok()) << p->pattern() << ": " << p->error();
  }
  // Pins the length of the pattern, so an edit that adds or drops a character shows up here.
  EXPECT_EQ(linkPattern().pattern().size(), 255u);
}

TEST(TranslateSpans, MentionAndLinkAreRewrittenWithTheirIgnoreListAndRestoredFromACapitalisedAnswer) {
  const std::string text = "abc@Bob see www.abc.com";
  const auto spans = collectTranslateSpans(text, mention("Bob", "acc-bob", 3, 4), {});
  // The mention has 4 units from 3 to 7, and " see " takes 5 more, so the link starts at 12.
  EXPECT_EQ(viewOf(spans), (std::vector<SpanView>{{"at", 3, 4}, {"url", 12, 11}}));

  const RewrittenText rw = rewriteTranslatePlaceholders(text, spans);
  EXPECT_EQ(rw.text, "abc[__ph_0__] see [__ph_1__]");
  // These positions belong to the rewritten text: the first placeholder ends at 3 + 10 = 13, and "
  // see " moves the second to 18.
  EXPECT_EQ(ignoreListJSON(buildPlaceholderIgnoreList(rw.text, rw.table)),
            json::parse(R"([{"start":3,"length":10,"type":"at"},{"start":18,"length":10,"type":"url"}])"));

  // The answer turns the order round and capitalises one placeholder, so restoring has to go by
  // number and ignore letter case.
  const auto restored = restoreTranslateResult("Xyz [__PH_1__] und [__ph_0__]!", rw.table);
  EXPECT_EQ(restored.text, "Xyz www.abc.com und @Bob!");
  // The mention gets its place in the restored text: 4 units, the link's 11 and 5 for " und " make
  // 20.
  EXPECT_EQ(json::parse(restored.atAccountInfoList), json::parse(mention("Bob", "acc-bob", 20, 4)));
  EXPECT_TRUE(restored.leftovers.empty());
}

TEST(TranslateSpans, OverlapsAreDecidedByPositionBeforePriority) {
  // The span that starts first wins, and the kind decides only between equal starts. That is why a
  // mention beats a link at 0 but loses to a link at 4 when it starts at 8 inside it. A start
  // equal to the text length, 5 in a text of five letters, already lies outside.
  struct Case {
    const char* name;
    std::string text;
    std::string mentions;
    std::vector<SpanView> want;
  } cases[] = {
      {"same start: the mention wins", "a.com/x is it", mention("A", "a", 0, 7), {{"at", 0, 7}}},
      {"a link starting inside a mention is dropped", "hi @Bob.com there", mention("B", "b", 3, 4), {{"at", 3, 4}}},
      {"a mention starting inside an earlier link is dropped", "see abc.com/path now", mention("P", "p", 8, 4),
       {{"url", 4, 12}}},
      {"a mention beyond the text is ignored", "short", mention("X", "x", 5, 3), {}},
      {"a negative start is ignored", "short", mention("X", "x", -1, 3), {}},
      {"a mention running past the end keeps its length", "to @Bo", mention("Bob", "b", 3, 9), {{"at", 3, 9}}},
      {"an undecodable mention list means none", "to @Bo", "{\"start\":3}", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(viewOf(collectTranslateSpans(c.text, c.mentions, {})), c.want) << c.name;
  }
  // The mention running past the end is protected up to the end.
  const auto spans = collectTranslateSpans("to @Bo", mention("Bob", "b", 3, 9), {});
  ASSERT_EQ(spans.size(), 1u);
  // The text has 6 units and the span would run to 12. The length stays 9, while origin holds just
  // the 3 units that exist.
  EXPECT_EQ(spans[0].origin, "@Bo");
  EXPECT_EQ(rewriteTranslatePlaceholders("to @Bo", spans).text, "to [__ph_0__]");
}

TEST(TranslateSpans, SystemEmojiSequences) {
  // The expected pairs are start and exclusive end, not start and length: thumbs up with its skin
  // tone takes 2 + 2 units after the x, hence 1 and 5. The family is 2 + 1 + 2 + 1 + 2 = 8. One
  // invalid byte empties the whole result, even with a good emoji before it.
  struct Case {
    const char* name;
    std::string text;
    std::vector<SysEmojiIndex> want;
  } cases[] = {
      {"thumbs up with a skin tone", "x\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBDy",
       {{1, 5, "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"}}},
      {"a family joined by zero-width joiners",
       "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7",
       {{0, 8, "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7"}}},
      {"sun with a variation selector", "\xE2\x98\x80\xEF\xB8\x8F!", {{0, 2, "\xE2\x98\x80\xEF\xB8\x8F"}}},
      {"a joiner at the end is not taken", "\xF0\x9F\x98\x80\xE2\x80\x8D", {{0, 2, "\xF0\x9F\x98\x80"}}},
      {"a joiner before a plain letter is not taken", "\xF0\x9F\x98\x80\xE2\x80\x8D" "a",
       {{0, 2, "\xF0\x9F\x98\x80"}}},
      {"a flag is two regional indicators", "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA",
       {{0, 2, "\xF0\x9F\x87\xA9"}, {2, 4, "\xF0\x9F\x87\xAA"}}},
      {"heart on fire", "\xE2\x9D\xA4\xEF\xB8\x8F\xE2\x80\x8D\xF0\x9F\x94\xA5",
       {{0, 5, "\xE2\x9D\xA4\xEF\xB8\x8F\xE2\x80\x8D\xF0\x9F\x94\xA5"}}},
      {"a supplementary-plane ideograph", "a\xF0\xA0\x80\x80", {{1, 3, "\xF0\xA0\x80\x80"}}},
      {"invalid UTF-8 has none", "\xF0\x9F\x98\x80\xFF", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(utf16FindSysEmojiIndex(c.text), c.want) << c.name;

  // A flag becomes two placeholders.
  const std::string flag = "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA";
  // The two placeholders stand directly next to each other, so neighbouring spans need no text
  // between them.
  EXPECT_EQ(rewriteTranslatePlaceholders(flag, collectTranslateSpans(flag, "", {})).text, "[__ph_0__][__ph_1__]");
}

TEST(TranslateSpans, EmojiTagsMatchExactlyInLetterCase) {
  // The lower-case tag at 10 stays plain text, so the second span is at 19. The empty tag in the
  // list must be passed over.
  const auto spans = collectTranslateSpans("[OK] then [ok] and [Smile]", "", {"[OK]", "[Smile]", ""});
  EXPECT_EQ(viewOf(spans), (std::vector<SpanView>{{"emoji", 0, 4}, {"emoji", 19, 7}}));
  // An empty tag would match at any position, so a list holding nothing else has to give no spans.
  EXPECT_TRUE(collectTranslateSpans("[OK]", "", {""}).empty());
}

TEST(TranslateSpans, SummaryNamesKindsAndPlacesButNoText) {
  const auto spans = collectTranslateSpans("mail me@secret.org now", "", {});
  const std::string summary = summarizeTranslateSpans(spans);
  // The address is a protected span, but its characters must not appear in the summary.
  EXPECT_EQ(summary.find("secret"), std::string::npos) << summary;
  EXPECT_EQ(summarizeTranslateSpans({}), "at=0 url=0 email=0 emoji=0 sys_emoji=0 []");
}

TEST(TranslatePlaceholders, NothingToTranslate) {
  // skip is true when nothing but digits, punctuation and white space is left beside the
  // placeholders. A single word or a symbol such as + is enough to call for a translation.
  struct Case {
    std::string rewritten;
    bool skip;
  } cases[] = {
      {"[__ph_0__] 123, [__ph_1__]!! \xE2\x80\x94 \xE3\x80\x82", true},  // em dash, ideographic full stop
      {"", true},
      {"\xC2\xA0\t\n", true},  // no-break space and ASCII white space
      {"[__ph_0__] ok", false},
      {"1 + 1", false},  // a symbol is not punctuation
  };
  for (const auto& c : cases) EXPECT_EQ(shouldSkipTranslate(c.rewritten), c.skip) << c.rewritten;

  // A text of mentions, emoji, digits and punctuation only.
  const std::string text = "@Bob 42! \xF0\x9F\x91\x8D [OK]";
  // The mention, the emoji and the tag become placeholders, which leaves 42 and an exclamation
  // mark.
  const auto rw = rewriteTranslatePlaceholders(text, collectTranslateSpans(text, mention("Bob", "b", 0, 4), {"[OK]"}));
  EXPECT_TRUE(shouldSkipTranslate(rw.text)) << rw.text;
}

TEST(TranslatePlaceholders, PlaceholderNumbers) {
  using Groups = std::vector<std::optional<std::string>>;
  // Read as a decimal number, so leading zeros change nothing.
  EXPECT_EQ(parsePlaceholderIndexFromSubmatch(Groups{"007"}), 7);
  // The number may stand in a later group; a group that is unset or, as in the next case, empty is
  // passed over.
  EXPECT_EQ(parsePlaceholderIndexFromSubmatch(Groups{std::nullopt, "3"}), 3);
  EXPECT_EQ(parsePlaceholderIndexFromSubmatch(Groups{"", "4"}), 4);
  // Twenty digits do not fit into 64 bits, and the result is no number instead of a wrapped one.
  EXPECT_EQ(parsePlaceholderIndexFromSubmatch(Groups{"99999999999999999999"}), std::nullopt);
  EXPECT_EQ(parsePlaceholderIndexFromSubmatch(Groups{std::nullopt, std::nullopt}), std::nullopt);
}

TEST(TranslatePlaceholders, RestoreAcceptsLooseFormsAndReportsLeftoversOnce) {
  // An entry holds the number, the kind, the original text, and for a mention the account id and
  // nickname.
  const std::vector<PhEntry> table{{0, "url", "a.com", "", ""}, {1, "at", "@Al", "acc-al", "Al"}};
  struct Case {
    const char* name;
    std::string answer;
    std::string text;
    std::vector<int64_t> leftovers;
  } cases[] = {
      {"spaced", "go [ _ _ PH _ 0 _ _ ] now", "go a.com now", {}},
      {"bare", "go __ph_0__ now", "go a.com now", {}},
      {"leading zeros", "go [__ph_000__]", "go a.com", {}},
      {"leftover number, noted once", "x [__ph_7__] y [__ph_7__] z [__ph_8__]", "x  y  z ", {7, 8}},
      {"a placeholder the service left out", "nothing here", "nothing here", {}},
  };
  for (const auto& c : cases) {
    const auto r = restoreTranslateResult(c.answer, table);
    EXPECT_EQ(r.text, c.text) << c.name;
    // Leftovers are numbers in the answer that the table does not have. They are cut from the text
    // while the spaces around them stay, and 7 is listed once although it occurs twice. A table
    // entry missing from the answer is not one.
    EXPECT_EQ(r.leftovers, c.leftovers) << c.name;
    // None of these answers contains placeholder 1, the mention, and without a mention the list is
    // an empty string, not an empty JSON array.
    EXPECT_EQ(r.atAccountInfoList, "") << c.name;
  }
}

TEST(TranslatePlaceholders, MentionsMoveLeftWithPlaceholderLikeTextRemovedBeforeThem) {
  // The link's own text holds a bare placeholder form, which the final clean-up removes.
  const std::vector<PhEntry> table{{0, "url", "a.com/__ph_3__x", "", ""}, {1, "at", "@Bob", "acc-bob", "Bob"}};
  // With both originals in place, the link has 15 units and " hi " 4, so the mention stands at 19.
  // The clean-up then removes the 8 units of __ph_3__ from the link, and 19 - 8 = 11.
  const auto r = restoreTranslateResult("[__ph_0__] hi [__ph_1__]", table);
  EXPECT_EQ(r.text, "a.com/x hi @Bob");
  EXPECT_EQ(json::parse(r.atAccountInfoList), json::parse(mention("Bob", "acc-bob", 11, 4)));
}

TEST(TranslatePlaceholders, PlatformAnswerData) {
  // White space around the language codes is trimmed and a missing member reads as empty. A result
  // of the wrong type discards the whole answer, including a srcLang that was fine.
  struct Case {
    std::string data;
    PlatformTranslateData want;
  } cases[] = {
      {R"({"result":"Hallo","srcLang":" en ","destLang":"de\n"})", {"Hallo", "en", "de"}},
      {R"({"result":"","srcLang":"de"})", {"", "de", ""}},
      {"", {}},
      {"not json", {}},
      {R"({"result":5,"srcLang":"en"})", {}},
  };
  for (const auto& c : cases) {
    const auto got = parsePlatformTranslateData(c.data);
    EXPECT_EQ(got.result, c.want.result) << c.data;
    EXPECT_EQ(got.srcLang, c.want.srcLang) << c.data;
    EXPECT_EQ(got.destLang, c.want.destLang) << c.data;
  }
}

// A long text full of links and emoji goes through the whole round trip; a backtracking engine
// would not finish the nested link pattern over it.
TEST(TranslatePlaceholders, ALongTextOfLinksAndEmojiIsRewrittenAndRestored) {
  std::string text;
  int pieces = 0;
  // Counts UTF-16 units, so the loop stops with the first piece that reaches 200000.
  while (utf16Length(text) < 200000) {
    text += "see www.site" + std::to_string(pieces) + ".example.com/path?q=1 \xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD and ";
    text += std::string(40, 'a') + "." + std::string(40, 'b') + ". ";
    ++pieces;
  }
  const auto spans = collectTranslateSpans(text, "", {});
  // Each piece gives at least its link and its emoji. The dotted run of letters may add another
  // span, so this is a lower bound.
  ASSERT_GE(spans.size(), static_cast<size_t>(2 * pieces));
  const RewrittenText rw = rewriteTranslatePlaceholders(text, spans);
  EXPECT_LT(rw.text.size(), text.size());
  // Every placeholder in the table must be found again in the rewritten text, with no extra ones.
  EXPECT_EQ(buildPlaceholderIgnoreList(rw.text, rw.table).size(), rw.table.size());
  EXPECT_FALSE(shouldSkipTranslate(rw.text));
  // The rewritten text stands in for the service's answer, so restoring must give back exactly the
  // original.
  const auto restored = restoreTranslateResult(rw.text, rw.table);
  EXPECT_EQ(restored.text, text);
  EXPECT_TRUE(restored.leftovers.empty());
}

}  // namespace
}  // namespace pc::api_impl::msg_translate
