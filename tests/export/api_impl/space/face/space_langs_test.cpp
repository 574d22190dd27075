// The translation languages per space: normalised when set, loaded once from the joined-space
// record, written back into it, read from notice payloads and filled after a refresh.
#include <gtest/gtest.h>

#include "export/api_impl/space/langs/space_langs.h"
#include "space_face_fixture.h"

namespace pc::api_impl::space_face {
namespace {

using nlohmann::json;
using space_langs::RawLangsJSON;
using L = std::vector<core::TranslateLang>;

// The object form in which a patch writes languages back, so it serves both as stored input and as
// the expected result.
json LangsJSON(const L& langs) {
  json out = json::array();
  for (const auto& l : langs) out.push_back({{"code", l.code}, {"name", l.name}});
  return out;
}
// Flattens a list so that one comparison covers order, count, codes and names: de with Deutsch
// gives "de=Deutsch;", a nameless fr gives "fr=;", an empty list gives "".
std::string Codes(const L& langs) {
  std::string out;
  for (const auto& l : langs) out += l.code + "=" + l.name + ";";
  return out;
}

class SpaceLangsTest : public SpaceFaceTest {};

TEST_F(SpaceLangsTest, ListsAreNormalisedLoadedOnceAndForgotten) {
  StoreJoined({{"spaceMember", {{"translateLangs", LangsJSON({{"de", "Deutsch"}})}}}},
              json::array({json{{"spaceId", "s1"}, {"spaceMember", {{"translateLangs", json::array({" fr ", "", "it"})}}}},
                           json{{"spaceId", "s2"}}}));
  struct Case {
    const char* what;
    // Runs just before the lookup, on whatever the earlier rows left behind.
    std::function<void()> step;
    const char* space;
    const char* want;
  };
  // The rows share one instance and one stored record, so their order matters: the first lookup
  // holds main's de in memory, a later row stores es instead, and es shows only once main is
  // cleared. Moving a row changes what the later ones should expect.
  const Case cases[] = {
      {"a blank space reads main from the record", [] {}, " ", "de=Deutsch;"},
      {"codes stored as texts have empty names", [] {}, "s1", "fr=;it=;"},
      {"a listed space without a member record has none", [] {}, "s2", ""},
      {"an unlisted space has none", [] {}, "s9", ""},
      {"a repeated code (padded) and an empty code leave the first item, trimmed",
       [this] { space_langs::setSpaceTranslateLangs(*inst_, " s2 ", {{" ja ", " Nihongo "}, {"", "x"}, {"ja  ", "again"}}); },
       "s2", "ja=Nihongo;"},
      {"what is held is answered without reading the record again",
       [] { StoreJoined({{"spaceMember", {{"translateLangs", LangsJSON({{"es", ""}})}}}}, json::array()); }, "main",
       "de=Deutsch;"},
      {"clearing one space reloads only that one", [this] { space_langs::clearSpaceTranslateLangs(*inst_, " main "); },
       "main", "es=;"},
      {"a blank clear forgets every space: each reloads (s2 is no longer listed)",
       [this] { space_langs::clearSpaceTranslateLangs(*inst_, ""); }, "s2", ""},
      {"a blank space id is never set", [this] { space_langs::setSpaceTranslateLangs(*inst_, "  ", {{"x", ""}}); },
       "main", "es=;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.step();
    EXPECT_EQ(Codes(space_langs::spaceTranslateLangsFor(*inst_, c.space)), c.want);
  }
  // The map is read directly, under the instance's mutex: a lookup with a blank id answers for
  // main and would not reveal an entry kept under "".
  std::shared_lock lock(inst_->mu);
  EXPECT_FALSE(inst_->spaceTranslateLangs.contains(""));
}

TEST_F(SpaceLangsTest, TheCatalogOfABlankSpaceIsTheStoredCurrentOne) {
  StoreJoined(json::object(), json::array({json{{"spaceId", "s1"}, {"spaceMember", {{"translateLangs", json::array({"de"})}}}}}));
  // s1 does have a stored list, so the empty answer comes from the null instance.
  EXPECT_TRUE(space_langs::coreTranslateLangItems(nullptr, "s1").empty());
  EXPECT_EQ(Codes(space_langs::coreTranslateLangItems(inst_.get(), "")), "");
  {
    std::unique_lock lock(inst_->mu);
    // Set with its padding, straight into the field, so the lookup itself has to trim " s1 " to
    // find the row.
    inst_->spaceId = " s1 ";
  }
  EXPECT_EQ(Codes(space_langs::coreTranslateLangItems(inst_.get(), "")), "de=;");
}

TEST_F(SpaceLangsTest, PatchWritesListedSpacesOnlyAndKeepsEverythingElse) {
  const json main{{"name", "Home"}, {"spaceMember", {{"nickname", "m"}}}};
  // Three shapes a patch must cope with: a member that is a text, a member with other fields, and
  // an item that is no object.
  const json list = json::array({json{{"spaceId", "s1"}, {"bizStatus", 3}, {"spaceMember", "not an object"}},
                                 json{{"spaceId", "s2"}, {"spaceMember", {{"nickname", "me"}, {"translateLangs", json::array({"x"})}}}},
                                 json("not an item")});
  StoreJoined(main, list);
  space_langs::patchJoinedSpaceMemberTranslateLangs("n1", "acc1", "main", {{"de", "D"}});
  space_langs::patchJoinedSpaceMemberTranslateLangs("n1", "acc1", "s9", {{"de", "D"}});
  space_langs::patchJoinedSpaceMemberTranslateLangs("n1", "acc1", "  ", {{"de", "D"}});
  auto snap = Stored();
  // Main is compared with the normalised form of the input, so that normalising alone does not
  // count as a patch.
  EXPECT_EQ(json(snap.main), json(joined_space::normalizeJoinedMain(joined_space::Json(main))));
  EXPECT_EQ(json(snap.list), list);

  // The padded id still finds s1. Its text member cannot take a field, so a new object holding
  // just translateLangs replaces it.
  space_langs::patchJoinedSpaceMemberTranslateLangs("n1", "acc1", " s1 ", {{"de", "D"}, {"fr", ""}});
  // An empty list is written as an empty array, not skipped: s2 loses "x" and keeps its nickname.
  space_langs::patchJoinedSpaceMemberTranslateLangs("n1", "acc1", "s2", {});
  snap = Stored();
  EXPECT_EQ(json(snap.list[0]["spaceMember"]), (json{{"translateLangs", LangsJSON({{"de", "D"}, {"fr", ""}})}}));
  EXPECT_EQ(json(snap.list[0]["bizStatus"]), 3);
  EXPECT_EQ(json(snap.list[1]["spaceMember"]), (json{{"nickname", "me"}, {"translateLangs", json::array()}}));
  EXPECT_EQ(json(snap.list[2]), list[2]);
}

TEST(SpaceLangsParse, PayloadsAndValuesInEveryForm) {
  struct Case {
    const char* what;
    json payload;
    const char* want;
  };
  // The two lists are not merged: with de outside and fr in the member, the result is "de=;"
  // alone.
  const Case payloads[] = {
      {"the payload's own list first", {{"translateLangs", json::array({"de"})}, {"spaceMember", {{"translateLangs", json::array({"fr"})}}}}, "de=;"},
      {"a null own list falls to the member's", {{"translateLangs", nullptr}, {"spaceMember", {{"translateLangs", LangsJSON({{"fr", "F"}})}}}}, "fr=F;"},
      {"a member that is no object gives none", {{"spaceMember", "fr"}}, ""},
      {"nothing gives none", json::object(), ""},
      {"no object gives none", json::array({"de"}), ""},
  };
  for (const auto& c : payloads) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Codes(space_langs::parseTranslateLangsFromPayload(c.payload)), c.want);
  }
  EXPECT_EQ(Codes(space_langs::parseTranslateLangsFromAny(json())), "");
  EXPECT_EQ(Codes(space_langs::parseTranslateLangsFromAny(json("de"))), "") << "a text is no list";
  EXPECT_EQ(Codes(space_langs::parseTranslateLangsFromAny(json{{"code", "de"}})), "");
  // Code texts are read as they are (blanks dropped); a list held in memory is normalised when set.
  EXPECT_EQ(Codes(space_langs::parseTranslateLangsFromAny(json::array({"de", " ", "fr"}))), "de=;fr=;");
  EXPECT_EQ(Codes(space_langs::parseTranslateLangsFromAny(RawLangsJSON{R"([{"code":" it ","name":" I "}])"})), "it=I;");
  // Trimming comes before the check for repeats: " de" becomes "de", matches the first item and is
  // dropped together with its name "x".
  EXPECT_EQ(Codes(space_langs::parseTranslateLangsFromAny(L{{"de", ""}, {" de", "x"}})), "de=;");
}

TEST_F(SpaceLangsTest, HydrationFillsListedSpacesAndMainFromARefresh) {
  // An old value for the refresh to overwrite: s2 is listed without languages and must end empty,
  // not keep "old".
  space_langs::setSpaceTranslateLangs(*inst_, "s2", {{"old", ""}});
  const joined_space::Json list = joined_space::Json::array(
      {joined_space::Json{{"spaceId", "s1"}, {"spaceMember", {{"translateLangs", joined_space::Json::array({"de"})}}}},
       joined_space::Json{{"spaceId", " s2 "}},
       joined_space::Json{{"spaceId", "main"}, {"spaceMember", {{"translateLangs", joined_space::Json::array({"zz"})}}}},
       joined_space::Json("skip")});
  space_langs::hydrateSpaceTranslateLangsFromJoinedList(*inst_, list);
  space_langs::hydrateSpaceTranslateLangsFromJoinedMain(*inst_, joined_space::Json("not a record"));
  {
    std::shared_lock lock(inst_->mu);
    // Read from the map because a lookup may load a missing entry from the stored record and so
    // hide that hydration left it out.
    EXPECT_EQ(Codes(inst_->spaceTranslateLangs.at("s1")), "de=;");
    EXPECT_TRUE(inst_->spaceTranslateLangs.at("s2").empty());
    // Covers both calls: neither the "zz" row in the list nor a main record that is no object may
    // create an entry.
    EXPECT_FALSE(inst_->spaceTranslateLangs.contains("main"));
  }
  space_langs::hydrateSpaceTranslateLangsFromJoinedMain(*inst_, joined_space::Json::object());
  std::shared_lock lock(inst_->mu);
  // An empty object does create an entry. at() throws when the key is absent, so this tells "known
  // to have none" from "not loaded".
  EXPECT_TRUE(inst_->spaceTranslateLangs.at("main").empty());
}

}  // namespace
}  // namespace pc::api_impl::space_face
