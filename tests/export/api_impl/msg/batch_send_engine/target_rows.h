// The stored one-to-one conversations a batch of these tests sends to, and the targets naming them.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "pkg/db/db_interface/db_interface.h"

namespace pc::api_impl::batch_send::test_rows {

// Inserts one stored conversation per peer and builds the JSON targets that name them, from the
// same peer list. Space "main", type 100 and the peer as convId must agree in both functions, or a
// target would name no stored row. The first failed insert ends the storing.
inline void StoreTargetConversations(db_interface::DataBase& db, const std::vector<std::string>& peers) {
  for (const auto& peer : peers) {
    model_struct::LocalConversation row;
    row.SpaceId = "main";
    row.ConvId = peer;
    row.ConvType = 100;
    row.ShowName = "Name " + peer;
    row.HashShare = "hash-share-" + peer;
    ASSERT_EQ(db.InsertConversation(nullptr, row), nullptr) << peer;
  }
}

inline nlohmann::json TargetsOf(const std::vector<std::string>& peers) {
  nlohmann::json targets = nlohmann::json::array();
  for (const auto& peer : peers) {
    targets.push_back({{"nodeId", "n1"}, {"spaceId", "main"}, {"convType", 100}, {"convId", peer}});
  }
  return targets;
}

}  // namespace pc::api_impl::batch_send::test_rows
