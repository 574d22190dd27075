// What the send tests through the loaded library share: the conversations the node knows, the
// MsgSend call, the changed-message events of one message, the send requests the node received
// (their message decrypted with the conversation's hash share) and the stored copy of a message.
#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "compat/vymodel/conversation.h"
#include "internal/interaction/ws_envelope.h"
#include "pkg/msgcrypt/msgcrypt.h"
#include "protocol/runtime/codec.h"
#include "protocol/sdkws/sdkws.h"
#include "signed_in_host.h"

namespace pc::hostsim::send_abi {

using nlohmann::json;

inline std::string HashShareOf(const std::string& convId) { return "hash-share-" + convId; }

// The node knows the conversation (its detail is fetched when the conversation is first used).
inline void Detail(SignedInHost& host, int32_t convType, const std::string& convId, const std::string& showName = "") {
  vymodel::ConvVO vo;
  vo.spaceId = "main";
  vo.convType = convType;
  vo.convId = convId;
  vo.showName = showName.empty() ? "name of " + convId : showName;
  vo.hashShare = HashShareOf(convId);
  host.node().messaging().details().Set(vo, devnode::DetailAnswer{});
}

inline Envelope Send(SignedInHost& host, const json& msg) {
  auto r = host.lib().CallAsync("MsgSend", msg.dump().c_str(), host.Ctx("t-send").c_str());
  EXPECT_EQ(r.envelopes.size(), 1u) << r.returned;
  return r.envelopes.empty() ? Envelope{} : r.envelopes.front();
}

// The changed-message events of one message, in delivery order.
inline std::vector<json> Changed(SignedInHost& host, const std::string& msgId) {
  std::vector<json> out;
  for (const auto& e : host.Events("OnMessageChanged")) {
    auto j = json::parse(e.data(), nullptr, false);
    if (j.is_object() && j.value("msgId", "") == msgId) out.push_back(std::move(j));
  }
  return out;
}

// The first changed-message event of the message with this status, waited for.
inline std::optional<json> WaitChanged(SignedInHost& host, const std::string& msgId, int status) {
  std::optional<json> found;
  SignedInHost::WaitUntil([&] {
    for (auto& j : Changed(host, msgId)) {
      if (j.value("status", -1) == status) {
        found = std::move(j);
        return true;
      }
    }
    return false;
  });
  return found;
}

inline size_t SendRequests(SignedInHost& host) {
  size_t n = 0;
  for (const auto& f : host.node().wss().log().Frames()) {
    n += f.req && f.req->ReqIdentifier == interaction::ReqIdSendMsg ? 1 : 0;
  }
  return n;
}

// The message of the send request of this client id as the node received it, content decrypted.
inline std::optional<protocol::sdkws::MsgData> SentBody(SignedInHost& host, const std::string& msgId,
                                                        const std::string& convId) {
  for (const auto& f : host.node().wss().log().Frames()) {
    if (!f.req || f.req->ReqIdentifier != interaction::ReqIdSendMsg) continue;
    protocol::sdkws::MsgData body;
    if (protocol::Unmarshal(f.req->Data, body) || body.ClientMsgID != msgId) continue;
    if (msgcrypt::DecryptMsgData(&body, HashShareOf(convId))) return std::nullopt;
    return body;
  }
  return std::nullopt;
}

inline std::optional<protocol::sdkws::MsgData> WaitSentBody(SignedInHost& host, const std::string& msgId,
                                                            const std::string& convId) {
  std::optional<protocol::sdkws::MsgData> body;
  SignedInHost::WaitUntil([&] { return (body = SentBody(host, msgId, convId)).has_value(); });
  return body;
}

struct StoredRow {
  int32_t status = 0;
  int32_t contentType = 0;
  std::string localEx;
  std::string serverMsgId;
};
// The stored message of a single chat or group, read from the account's database.
inline std::optional<StoredRow> Stored(SignedInHost& host, int32_t convType, const std::string& msgId) {
  std::filesystem::path dbPath;
  for (const auto& f : std::filesystem::recursive_directory_iterator(host.baseDir())) {
    if (f.path().filename() == "Ombrix_v32.db") dbPath = f.path();
  }
  sqlite3* db = nullptr;
  if (dbPath.empty() || sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return std::nullopt;
  }
  sqlite3_busy_timeout(db, 5000);
  const std::string sql = "SELECT status, content_type, local_ex, server_msg_id FROM msg_conv_type_" +
                          std::to_string(convType) + " WHERE client_msg_id = ?";
  sqlite3_stmt* s = nullptr;
  std::optional<StoredRow> row;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK) {
    sqlite3_bind_text(s, 1, msgId.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(s) == SQLITE_ROW) {
      auto text = [s](int column) {
        const auto* t = sqlite3_column_text(s, column);
        return t ? std::string(reinterpret_cast<const char*>(t)) : std::string();
      };
      row = StoredRow{sqlite3_column_int(s, 0), sqlite3_column_int(s, 1), text(2), text(3)};
    }
  }
  sqlite3_finalize(s);
  sqlite3_close(db);
  return row;
}

}  // namespace pc::hostsim::send_abi
