// A signed-in host with the joined spaces, watermarks, pulls and notices of the space tests: the
// node's joined-space list scripted, sync watermarks pushed without a joined-space pull of their own
// (so nothing but the test's calls and notices starts a backfill), 2006 notices pushed, and the
// account database's sync watermark record read back.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "signed_in_suite.h"
#include "tools/devnode/push_plan.h"

namespace pc::hostsim {

template <class Suite>
class SpaceHostSuite : public SignedInSuite<Suite> {
 protected:
  using Json = nlohmann::json;
  using Ids = std::vector<std::string>;
  using SignedInSuite<Suite>::host;

  static size_t SpaceHostCount(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
  }
  static size_t LogCount(const std::string& what) { return SpaceHostCount(host->LogText(), what); }
  static bool LogReaches(const std::string& what, size_t n) {
    return SignedInHost::WaitUntil([&] { return LogCount(what) >= n; });
  }
  static size_t BackfillRuns() { return LogCount("joined space backfill done passes="); }
  static bool BackfillRunsReach(size_t n) { return LogReaches("joined space backfill done passes=", n); }

  // The node's answer to NodeJoinedSpaceList from now on.
  static void ScriptJoinedSpaces(const Json& main, const Json& list) {
    host->node().platform().routes().Script(
        "POST", "/platform/node/joinedSpaceList",
        {.body = Json{{"code", 0}, {"data", {{"main", main}, {"list", list}}}}.dump()});
  }
  static void RefreshJoinedSpaces(const std::string& tId = "t-joined") {
    const auto r = host->lib().CallAsync("NodeJoinedSpaceList", "{}", host->Ctx(tId).c_str());
    ASSERT_EQ(r.only().code(), 0) << r.only().text;
  }
  static Ids ListedSpaces() {
    const Json cache = Json::parse(host->lib().CallSync("GetJoinedSpaceCache", "{}", host->Ctx("t-cache").c_str()));
    Ids ids;
    for (const auto& item : cache.value("list", Json::array())) ids.push_back(item.value("spaceId", ""));
    return ids;
  }
  static Json JoinedSpaceCache() {
    return Json::parse(host->lib().CallSync("GetJoinedSpaceCache", "{}", host->Ctx("t-cache").c_str()));
  }

  // A watermark naming (space, convBaseline); its joined-space pull is refused, so the frame only
  // caches the watermark. Waits until the frame was handled.
  static void PushCachedWatermark(const std::vector<std::pair<std::string, int64_t>>& spaces) {
    host->node().joined_spaces().Fail(7001);
    devnode::WatermarkPlan plan;
    for (const auto& [id, baseline] : spaces) {
      devnode::WatermarkSpacePlan s;
      s.spaceId = id;
      s.selfSpaceVer = 1;
      s.convBaseline = baseline;
      s.termEntryVer = -1;
      plan.spaces.push_back(s);
    }
    const size_t before = LogCount("joined space watermark pull failed");
    ASSERT_TRUE(host->node().wss().SendEnvelope(devnode::BuildSyncWatermark(plan)));
    ASSERT_TRUE(LogReaches("joined space watermark pull failed", before + 1));
  }

  static void PushNotice(const std::string& kind, const std::string& action, const std::string& spaceId,
                         const Json& payload) {
    devnode::NoticePlan n;
    n.kind = kind;
    n.action = action;
    n.spaceId = spaceId;
    if (!payload.is_null()) n.payload.text = payload.dump();
    ASSERT_TRUE(host->node().wss().PushNotice(n));
  }

  // Single chats of the space, newest first, each with `unread` unread messages.
  static std::vector<vymodel::ConvVO> Chats(const std::string& space, int n, int64_t unread = 0) {
    std::vector<vymodel::ConvVO> out;
    for (int i = 0; i < n; ++i) {
      vymodel::ConvVO vo;
      vo.spaceId = space;
      vo.convType = 100;
      vo.convId = space + "-peer-" + std::to_string(i);
      vo.showName = vo.convId;
      vo.maxUiSeq = unread;
      vo.lastMsgSendTime = 1'700'000'000'000 - i;
      out.push_back(vo);
    }
    return out;
  }
  // The spaces of the pulls so far, in arrival order.
  static Ids PulledSpaces() {
    Ids out;
    for (const auto& body : host->node().pullLists().Bodies()) out.push_back(body.value("spaceId", ""));
    return out;
  }
  static size_t PullsOf(const std::string& space) {
    const Ids all = PulledSpaces();
    return static_cast<size_t>(std::count(all.begin(), all.end(), space));
  }

  static std::vector<Json> EventPayloads(const std::string& name) {
    std::vector<Json> out;
    for (const auto& e : host->Events(name)) out.push_back(Json::parse(e.data(), nullptr, false));
    return out;
  }
  static size_t SpaceBadgeEvents(const std::string& space, int64_t count) {
    size_t n = 0;
    for (const auto& d : EventPayloads("OnSpaceUnreadCountChanged"))
      if (d.value("spaceId", "") == space && d.value("unreadCount", int64_t{-1}) == count) ++n;
    return n;
  }

  // The account database's sync watermark record (kv_store_info), or null.
  static Json StoredWatermarkRecord() {
    std::filesystem::path db;
    for (const auto& f : std::filesystem::recursive_directory_iterator(host->baseDir()))
      if (f.path().filename() == "Ombrix_v32.db") db = f.path();
    Json out;
    sqlite3* conn = nullptr;
    if (!db.empty() && sqlite3_open_v2(db.c_str(), &conn, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_busy_timeout(conn, 5000);
      sqlite3_stmt* st = nullptr;
      if (sqlite3_prepare_v2(conn, "SELECT cfg_value FROM kv_store_info WHERE cfg_key = 'sync_water_mark_key'", -1,
                             &st, nullptr) == SQLITE_OK &&
          sqlite3_step(st) == SQLITE_ROW) {
        out = Json::parse(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), nullptr, false);
      }
      sqlite3_finalize(st);
    }
    sqlite3_close(conn);
    return out;
  }
  static Ids StoredWatermarkSpaces() {
    Ids ids;
    const Json wm = StoredWatermarkRecord();
    if (wm.is_object())
      for (const auto& s : wm.value("spaces", Json::array())) ids.push_back(s.value("spaceId", ""));
    return ids;
  }
};

}  // namespace pc::hostsim
