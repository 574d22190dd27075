/*
 * Checks how a node's platform and IM addresses are found in a raw response text or a node record.
 * The table test calls the resolver directly; the other goes through a core instance, whose
 * endpoints are filled from the stored record and whose result is written back to it.
 */
#include <gtest/gtest.h>

#include "compat/session/node_records.h"
#include "engine_fake.h"
#include "export/api_impl/core/instance/core.h"
#include "export/api_impl/core/node/endpoints.h"

namespace pc::api_impl::node {
namespace {

using session::Json;

TEST(NodeEndpoints, ResolutionOrder) {
  struct Case {
    const char* raw;
    const char* node;
    // An empty optional means that the resolver must report no result, not a config with blank
    // fields.
    std::optional<platform::EndpointConfig> want;
  } cases[] = {
      {"", R"({"nodeId":"n","platformApiAddr":"http://p.example:8443/api/","imWsAddr":"ws://w.example/ws"})",
       platform::EndpointConfig{"https://p.example:8443", "https://p.example:8443", "wss://w.example"}},
      {R"({"platformApiAddr":"https://raw.example","payload":{"imWsAddr":"wss://pay.example"}})",
       R"({"nodeId":"n","platformApiAddr":"https://rec.example"})",
       platform::EndpointConfig{"https://raw.example", "https://raw.example", "wss://pay.example"}},
      {"", R"({"nodeId":"n","netInfo":{"platform":[{"adr":" "},{"adr":"http://net.example"}],"realtime":[{"adr":"ws://rt.example:9"}]}})",
       platform::EndpointConfig{"https://net.example", "https://net.example", "wss://rt.example:9"}},
      {"not json", R"({"nodeId":"n"})", std::nullopt},
      {"", nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    Json node = c.node ? Json::parse(c.node) : Json();
    auto got = resolveNodeEndpoints(c.raw, c.node ? &node : nullptr);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.raw << " " << (c.node ? c.node : "");
    if (!got) continue;
    EXPECT_EQ(got->PlatformAPI, c.want->PlatformAPI);
    EXPECT_EQ(got->IMAPI, c.want->IMAPI);
    EXPECT_EQ(got->IMWS, c.want->IMWS);
  }
}

using NodeEnvTest = pc::testing::CoreEnvTest;

TEST_F(NodeEnvTest, HydrateFromTheStoredNodeRecordAndWriteBack) {
  auto cfg = std::make_shared<core::CoreCfg>();
  cfg->selectNodeId = "n1";
  auto c = core::NewCore(cfg);
  EXPECT_FALSE(hydrateEndpointsFromNodeKV(c->Inst().get()));  // no record yet

  ASSERT_EQ(session::SaveNode(Json::parse(R"({"nodeId":"n1","netInfo":{"platform":[{"adr":"p.example:1"}]}})")),
            nullptr);
  EXPECT_TRUE(hydrateEndpointsFromNodeKV(c->Inst().get()));
  EXPECT_EQ(c->Inst()->getEndpoints().PlatformAPI, "p.example:1");
  auto stored = session::LoadNode("n1");
  ASSERT_TRUE(stored);
  // The saved record had the address under netInfo alone, so this field can only come from the
  // write-back.
  EXPECT_EQ((*stored)["platformApiAddr"], "p.example:1");
  EXPECT_EQ(endpointsOfInstance(nullptr).PlatformAPI, "");
}

}  // namespace
}  // namespace pc::api_impl::node
