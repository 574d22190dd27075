// An active instance signed in over a real account store, with group rows written to it.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>

#include "../../conv/events/conv_events_fixture.h"
#include "pkg/ccontext/ccontext.h"
#include "pkg/db/database.h"

namespace pc::api_impl::group_relation {

using conv_events::LocalConversation;

class RelationStoreTest : public conv_events::ConvEventsStoreTest {
 protected:
  RelationStoreTest() : ConvEventsStoreTest("pc-group-relation") {}

  static ccontext::ContextPtr Main() { return ccontext::WithBoundSpaceId(ccontext::Context::Background(), "main"); }
  // A group row of "main" whose "ext_prop" holds `relation` (as JSON text) under "groupRelation",
  // beside any other entries given.
  void StoreGroup(const std::string& id, const nlohmann::json& relation, int32_t status = 0,
                  nlohmann::json ext = nlohmann::json::object()) {
    LocalConversation row = Row(101, id);
    row.Status = status;
    if (!relation.is_null()) ext["groupRelation"] = relation.is_string() ? relation.get<std::string>() : relation.dump();
    if (!ext.empty()) row.ExtProp = ext.dump();
    ASSERT_EQ(engine_->db->InsertConversation(Main().get(), row), nullptr);
  }
  LocalConversation Stored(const std::string& id, int32_t type = 101) {
    auto row = engine_->db->GetConversation(Main().get(), id, type);
    EXPECT_TRUE(row.has_value());
    return row ? *row : LocalConversation{};
  }
  nlohmann::json StoredExt(const std::string& id) { return nlohmann::json::parse(Stored(id).ExtProp); }

};

}  // namespace pc::api_impl::group_relation
