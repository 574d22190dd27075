// What the avatar code asks the platform for besides the download: the object detail that completes
// a reference known only by its object id, and the providers a group notice's avatar needs.
#include "avatar_engine_fixture.h"
#include "compat/errcode/errcode.h"
#include "export/api_impl/media/avatar/group_info_patch.h"
#include "export/api_impl/media/avatar/object_ref.h"
#include "export/api_impl/core/instance/core.h"
#include "export/api_impl/core/guard/inst_ctx.h"
#include "answer_recorder.h"

namespace pc::api_impl::avatar_cache::engine_testing {
namespace {

// A running total for the store, so a test compares it with the count taken beforehand.
size_t DetailRequests(devnode::ObjectStore& store) { return store.Bodies(devnode::ObjectStore::kDetailPath).size(); }

TEST_F(AvatarEngineTest, AnObjectIdCompletesTheMissingPartsOfAReferenceFromItsDetail) {
  Seed("o-ref", Jpeg(2000));
  const auto ctx = guard::instCtx(real_.inst.get(), "t-ref");
  const struct {
    const char* name;
    // The parts stand in the order object id, provider id, object key.
    vymodel::AvatarRef in, out;
    size_t detailRequests;
  } cases[] = {
      {"both missing", {" o-ref ", "", ""}, {"o-ref", kStoreProvider, "o-ref/0"}, 1},
      {"key missing", {"o-ref", " mine ", ""}, {"o-ref", "mine", "o-ref/0"}, 1},
      {"nothing missing", {"o-ref", "p", " k "}, {"o-ref", "p", "k"}, 0},
      {"no object id", {"", "", "k"}, {"", "", "k"}, 0},
      {"unknown object: left as it was", {"o-unknown", "", " k "}, {"o-unknown", "", "k"}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = DetailRequests(Store());
    // Only empty parts are filled: the given provider mine stays, although the detail names the
    // store's provider. A full reference or one without an object id costs no request. An unknown
    // object costs one and gains nothing, yet its key still comes back trimmed.
    const auto got = avatar::enrichAvatarObjectRef(ctx, real_.inst.get(), "t-ref", c.in);
    EXPECT_EQ(got.objectId, c.out.objectId);
    EXPECT_EQ(got.providerId, c.out.providerId);
    EXPECT_EQ(got.objectKey, c.out.objectKey);
    EXPECT_EQ(DetailRequests(Store()), before + c.detailRequests);
  }
}

TEST_F(AvatarEngineTest, AGroupNoticeWithAnAvatarLoadsTheProvidersFirst) {
  const auto ctx = guard::instCtx(real_.inst.get(), "t-grp");
  const json nameOnly{{"groupName", "G"}};
  EXPECT_EQ(avatar::buildGroupInfoPatchFromNotifyPayload(ctx, real_.inst, nameOnly), json({{"groupName", "G"}}));
  // SetUp cleared the provider memory, so zero requests means that a name alone asks for no
  // providers, not that they were already known.
  EXPECT_EQ(Store().ProviderListRequests(), 0u);
  const json withAvatar{{"groupAvatar", {{"providerId", kStoreProvider}, {"objectKey", "g/0"}}}};
  const auto patch = avatar::buildGroupInfoPatchFromNotifyPayload(ctx, real_.inst, withAvatar);
  ASSERT_TRUE(patch.has_value());
  EXPECT_EQ((*patch)["avatar"], json({{"providerId", kStoreProvider}, {"objectKey", "g/0"}}));
  EXPECT_EQ(Store().ProviderListRequests(), 1u);
  // The prefix is known as soon as the call returns, so the providers were loaded within it and
  // not left to a later task.
  EXPECT_FALSE(object_providers::lookupProviderPrefix(kStoreProvider).empty());
}

TEST_F(AvatarEngineTest, TheLocalObjectDownloadNeedsAnInstance) {
  auto noInstance = std::make_shared<core::Core>(nullptr);
  auto answer = std::make_shared<test_support::AnswerRecorder>();
  // The missing instance is reported through the callback as an error, so the recorder is what the
  // test waits on.
  noInstance->ObjectDownloadLocal(R"({"providerId":"p","objectKey":"k"})", "t-odl", answer);
  EXPECT_EQ(answer->Wait().code, errcode::kCoreNotReady);
}

}  // namespace
}  // namespace pc::api_impl::avatar_cache::engine_testing
