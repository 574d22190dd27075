// The object providers cache: the prefix table's rules, and on a signed-in instance the ensure road
// (memory, snapshot, fetch) and the watermark sync against the development node's provider list.
#include "../../conv/active_engine/active_engine_fixture.h"

#include "compat/errcode/errcode.h"
#include "compat/kv/kv.h"
#include "export/api_impl/core/guard/inst_ctx.h"
#include "export/api_impl/core/runtime/sync_watermark.h"
#include "export/api_impl/media/object_providers/provider_cache.h"
#include "export/api_impl/media/object_providers/provider_memory.h"
#include "export/api_impl/media/object_providers/provider_snapshot.h"

namespace pc::api_impl::object_providers {
namespace {

using nlohmann::json;

// An empty prefix leaves the map without an entry, while a blank one such as "  " is stored as
// given, so the cases can offer both a missing and a blank prefix.
objectProvider Provider(std::string id, int32_t priority, bool enabled, std::string prefix) {
  objectProvider p;
  p.providerId = std::move(id);
  p.priority = priority;
  p.enabled = enabled;
  if (!prefix.empty()) p.downloadUrlPrefixes[kDefaultEndpoint] = std::move(prefix);
  return p;
}

// An error that carries no compat code gives 0, so a test can tell an uncoded failure from a coded
// one.
int32_t CodeOf(const errs::Error& err) {
  errcode::CompatErrorPtr c;
  return errcode::AsCompatError(err, &c) ? c->Code : 0;
}

TEST(ProviderPrefixes, TheLowestEnabledPriorityGivesTheDefaultAndOnlyUsableProvidersGetEntries) {
  // In the third case the blank id and the provider E with a blank prefix drop out although their
  // priority is 0. " F " is trimmed and enters "pf", then the second F overwrites it with "pf2",
  // which is also the default because priority 4 is the lowest one left among the usable
  // providers.
  const struct {
    const char* name;
    ProviderList providers;
    std::map<std::string, std::string> table;
    std::string defaultPrefix;
  } cases[] = {
      {"lowest priority wins, disabled left out",
       {Provider("A", 2, true, "pa"), Provider("B", 1, true, "pb"), Provider("C", 0, false, "pc")},
       {{"A", "pa"}, {"B", "pb"}},
       "pb"},
      {"equal lowest priority: the earlier one",
       {Provider("A", 3, true, "pa"), Provider("B", 1, true, "pb"), Provider("D", 1, true, "pd")},
       {{"A", "pa"}, {"B", "pb"}, {"D", "pd"}},
       "pb"},
      {"blank id or prefix skipped, ids and prefixes trimmed, a later one of an id overwrites",
       {Provider("  ", 0, true, "px"), Provider("E", 0, true, "  "), Provider(" F ", 5, true, " pf "),
        Provider("F", 4, true, "pf2")},
       {{"F", "pf2"}},
       "pf2"},
      {"nothing usable", {Provider("G", 0, false, "pg")}, {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const NodePrefixes built = buildNodeProviderPrefixes(c.providers);
    EXPECT_EQ(built.prefixByProvider, c.table);
    EXPECT_EQ(built.defaultPrefix, c.defaultPrefix);
    // The list itself is kept whole, disabled and unusable providers included: the third case has
    // four providers in and only one table entry out.
    EXPECT_EQ(built.providers.size(), c.providers.size());
  }
}

TEST(ProviderPrefixes, TheMergedTableFallsBackToTheDefaultAndKeepsItWhenANewListHasNone) {
  // The memory is reached through free functions and outlives a single test, so it is emptied
  // before the first lookup and again at the end.
  clearProviderMemory();
  EXPECT_EQ(lookupProviderPrefix("A"), "");
  // B has the lower priority number, 1 against 2, so "pb" becomes the default that an unknown id
  // gets below.
  applyProvidersToMemory("node-a", {Provider("A", 2, true, "pa"), Provider("B", 1, true, "pb")});
  EXPECT_EQ(lookupProviderPrefix(" A "), "pa");
  EXPECT_EQ(lookupProviderPrefix("unknown"), "pb");
  EXPECT_TRUE(providerMemoryReady("node-a"));
  EXPECT_EQ(cachedProviderList(" node-a ").size(), 2u);

  // Another node without a usable prefix: its memory is ready, the default stays.
  applyProvidersToMemory("node-b", {Provider("Z", 0, false, "pz")});
  EXPECT_TRUE(providerMemoryReady("node-b"));
  EXPECT_EQ(cachedProviderList("node-b").size(), 1u);
  // Z is disabled and has no table entry, so its lookup falls through to the default that node-a
  // set and not to its own "pz".
  EXPECT_EQ(lookupProviderPrefix("Z"), "pb");

  // Two nodes listing one provider: the node applied last wins, whichever way round.
  applyProvidersToMemory("node-c", {Provider("A", 9, true, "pa-c")});
  // Priority is not compared between nodes: node-c lists A with 9 and still replaces the prefix
  // that node-a gave it with 2.
  EXPECT_EQ(lookupProviderPrefix("A"), "pa-c");
  applyProvidersToMemory("node-a", {Provider("A", 2, true, "pa")});
  EXPECT_EQ(lookupProviderPrefix("A"), "pa");

  // A blank node changes no memory but may set the default.
  applyProvidersToMemory("  ", {Provider("Q", 0, true, "pq")});
  // The list was given for a blank node, so no node becomes ready through it, yet its usable
  // provider Q moved the default from an earlier prefix to "pq".
  EXPECT_FALSE(providerMemoryReady(""));
  EXPECT_EQ(lookupProviderPrefix("unknown"), "pq");
  clearProviderMemory();
}

class ProviderCacheTest : public conv_active::ActiveEngineTest {
 protected:
  void SetUp() override {
    ActiveEngineTest::SetUp();
    // A failed ASSERT in the base SetUp only returns from that function, so without this check the
    // lines below would run on an instance that was not fully built.
    if (HasFatalFailure()) return;
    clearProviderMemory();
    // The tests use "n1" both as the key of the stored snapshot and as the node whose memory they
    // ask for, so the instance must have that node selected.
    ASSERT_EQ(Inst().selectNodeId(), "n1");
  }
  void TearDown() override {
    // Memory left ready for "n1" would let the next test's ensure succeed without the fetch it
    // counts.
    clearProviderMemory();
    ActiveEngineTest::TearDown();
  }
  devnode::ObjectStore& Store() { return real_.node.objects(); }
  errs::Error Ensure() { return ensureProviderCache(guard::instCtx(&Inst(), "t-pvd"), real_.inst, "t-pvd"); }
  // Builds the node's answer with a single enabled provider. The configVersion of 3 is there to be
  // found again in the stored snapshot, which shows that the field survives decoding and storing.
  static json Listed(const std::string& id, const std::string& prefix) {
    return json::array({{{"providerId", id},
                         {"priority", 1},
                         {"enabled", true},
                         {"endpoints", {{"default", "https://up.example"}}},
                         {"downloadUrlPrefixes", {{"default", prefix}}},
                         {"configVersion", 3}}});
  }
};

TEST_F(ProviderCacheTest, EnsureTriesMemoryThenTheSnapshotThenOneFetchStoredWithoutForce) {
  Store().SetProviders(Listed("p1", "https://dl.example/one/"));
  ASSERT_EQ(Ensure(), nullptr);
  EXPECT_EQ(Store().ProviderListRequests(), 1u);
  EXPECT_EQ(lookupProviderPrefix("p1"), "https://dl.example/one/");
  auto stored = loadProvidersSnapshot("n1");
  ASSERT_TRUE(stored.present);
  ASSERT_EQ(stored.providers.size(), 1u);
  EXPECT_EQ(stored.providers[0].configVersion, 3);

  // Memory serves first: with the snapshot gone meanwhile, nothing is read or fetched.
  ASSERT_EQ(kv::Delete(kv::kScopeObjectProviders, "n1"), nullptr);
  ASSERT_EQ(Ensure(), nullptr);
  EXPECT_EQ(Store().ProviderListRequests(), 1u);
  // An ensure served from memory does not write the snapshot back either.
  EXPECT_FALSE(loadProvidersSnapshot("n1").present);
  // The copy loaded earlier is put back, because the next step needs a snapshot to fall back on.
  persistProvidersSnapshot("n1", stored.providers, true);

  // A new process: memory is gone, the snapshot serves.
  clearProviderMemory();
  // The node now lists p2, so finding p1 after the ensure proves that the snapshot answered and
  // not a fetch.
  Store().SetProviders(Listed("p2", "https://dl.example/two/"));
  ASSERT_EQ(Ensure(), nullptr);
  EXPECT_EQ(Store().ProviderListRequests(), 1u);
  EXPECT_EQ(lookupProviderPrefix("p1"), "https://dl.example/one/");

  // An unforced write never replaces a stored snapshot; a forced one does.
  persistProvidersSnapshot("n1", {Provider("x", 0, true, "px")}, false);
  EXPECT_EQ(loadProvidersSnapshot("n1").providers[0].providerId, "p1");
  persistProvidersSnapshot("n1", {Provider("x", 0, true, "px")}, true);
  EXPECT_EQ(loadProvidersSnapshot("n1").providers[0].providerId, "x");

  // A snapshot that does not decode counts as absent: the next ensure fetches again.
  clearProviderMemory();
  ASSERT_EQ(kv::PutBytes(kv::kScopeObjectProviders, "n1", std::string_view("{broken")), nullptr);
  EXPECT_FALSE(loadProvidersSnapshot("n1").present);
  ASSERT_EQ(Ensure(), nullptr);
  EXPECT_EQ(Store().ProviderListRequests(), 2u);
  // The ensure's unforced write took the place of the broken bytes, so a value that does not
  // decode does not block storing the way a readable snapshot does.
  EXPECT_EQ(loadProvidersSnapshot("n1").providers[0].providerId, "p2");
}

TEST_F(ProviderCacheTest, WithoutATokenNothingIsFetched) {
  // With a stored list the ensure could succeed before it needs a token, so the snapshot is
  // removed first.
  ASSERT_EQ(kv::Delete(kv::kScopeObjectProviders, "n1"), nullptr);
  // A token made of two spaces counts as missing.
  pc::testing::SaveSignIn("n1", "acc1", true, "  ", "rtk-start");
  EXPECT_EQ(CodeOf(Ensure()), errcode::kNotLoggedIn);
  auto listed = listObjectProviders(guard::instCtx(&Inst(), "t-pvd"), real_.inst, "t-pvd");
  ASSERT_FALSE(listed);
  EXPECT_EQ(CodeOf(listed.error()), errcode::kNotLoggedIn);
  // A null instance is answered with the same code as a missing token.
  EXPECT_EQ(CodeOf(ensureProviderCache(guard::instCtx(nullptr, "t"), nullptr, "t")), errcode::kNotLoggedIn);
  EXPECT_NE(syncProvidersFromWatermark(real_.inst, 7), nullptr);
  // The count covers every call above: each was refused before a request reached the node.
  EXPECT_EQ(Store().ProviderListRequests(), 0u);
  EXPECT_FALSE(providerMemoryReady("n1"));
}

TEST_F(ProviderCacheTest, TheWatermarkFetchesOnANewVersionAndOtherwiseAppliesTheSnapshot) {
  ASSERT_EQ(kv::Delete(kv::kScopeObjectProviders, "n1"), nullptr);
  Store().SetProviders(Listed("w1", "https://dl.example/w1/"));

  struct Step {
    const char* name;
    int64_t version;
    int failure;          // platform code of the list, 0: answers
    bool dropSnapshot;    // nothing stored before the step
    size_t fetches;       // total list requests after the step
    bool ok;
    int64_t storedVersion;
    bool ready;           // memory ready after the step
  };
  // The steps build on each other, since the request count, the stored version and the snapshot
  // carry over. Version 6 is tried twice: the failed fetch leaves 5 stored, so the same 6 still
  // counts as new in the next step. In the last step 6 equals the stored version, but the dropped
  // snapshot forces a fetch.
  const Step steps[] = {
      {"nothing stored: fetched", 5, 0, false, 1, true, 5, true},
      {"equal version: the snapshot", 5, 0, false, 1, true, 5, true},
      {"new version, failing fetch: the snapshot stays in use", 6, 10500, false, 2, true, 5, true},
      {"new version: fetched and stored by force", 6, 0, false, 3, true, 6, true},
      {"failing fetch without snapshot: nothing", 6, 10500, true, 4, false, 6, false},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    // Memory is emptied before each step, so readiness afterwards can only come from that step.
    clearProviderMemory();
    if (s.dropSnapshot) {
      ASSERT_EQ(kv::Delete(kv::kScopeObjectProviders, "n1"), nullptr);
    }
    Store().FailProviderList(s.failure);
    const errs::Error err = syncProvidersFromWatermark(real_.inst, s.version);
    // A failed fetch is no error as long as a snapshot could be applied, as in the third step;
    // only the last step, with nothing stored, returns one.
    EXPECT_EQ(err == nullptr, s.ok) << errs::Text(err);
    EXPECT_EQ(Store().ProviderListRequests(), s.fetches);
    EXPECT_EQ(engine_runtime::loadPvdCfgVer(Inst()), s.storedVersion);
    EXPECT_EQ(providerMemoryReady("n1"), s.ready);
  }
  Store().FailProviderList(0);

  // A forced write replaces what an earlier fetch stored.
  Store().SetProviders(Listed("w2", "https://dl.example/w2/"));
  // Versions 8 and 9 are both above the stored 6, so each call fetches; the first one already has
  // to replace the w1 snapshot.
  ASSERT_EQ(syncProvidersFromWatermark(real_.inst, 8), nullptr);
  ASSERT_EQ(syncProvidersFromWatermark(real_.inst, 9), nullptr);
  EXPECT_EQ(loadProvidersSnapshot("n1").providers.at(0).providerId, "w2");
  EXPECT_EQ(lookupProviderPrefix("w2"), "https://dl.example/w2/");
  const auto bodies = Store().Bodies(devnode::ObjectStore::kProvidersListPath);
  ASSERT_FALSE(bodies.empty());
  EXPECT_TRUE(bodies.back().is_object());
}

TEST_F(ProviderCacheTest, WithoutASelectedNodeNothingIsFetched) {
  auto select = [this](const char* node) {
    // The configuration is shared with the running engine, so it is changed only under the
    // instance's lock.
    std::unique_lock lock(Inst().mu);
    Inst().cfg->selectNodeId = node;
  };
  // A node id made of spaces counts as no selection.
  select("  ");
  EXPECT_NE(Ensure(), nullptr);
  EXPECT_NE(syncProvidersFromWatermark(real_.inst, 3), nullptr);
  EXPECT_EQ(Store().ProviderListRequests(), 0u);
  // The selection is put back so that teardown finds the instance as SetUp left it.
  select("n1");
}

}  // namespace
}  // namespace pc::api_impl::object_providers
