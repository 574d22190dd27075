/*
 * Holds the latest transfer figures and the ids being saved in process-wide maps, and turns
 * updates into thinned-out host events. The setters that emit store the figures first and ask the
 * throttle second, so a synchronous query sees the newest numbers even when no event goes out.
 * Throttle states live apart from the figures, one map per direction, and the clear functions drop
 * both.
 */
#include "export/api_impl/msg/progress/transfer_progress.h"

#include <map>
#include <mutex>
#include <set>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "export/api_impl/listener/host/event_queues.h"
#include "tools/text/text.h"

namespace pc::api_impl::msg_progress {
namespace {

constexpr int32_t kConvMemos = 200;
constexpr std::string_view kMainSpace = "main";
constexpr auto kStagnation = std::chrono::milliseconds(200);

// The transparent std::less<> lets find take a string_view without building a string. get returns
// a copy, so no reference to an item leaves the lock.
template <class V>
struct GuardedMap {
  std::mutex mu;
  std::map<std::string, V, std::less<>> items;

  void put(std::string_view key, V v) {
    std::lock_guard lock(mu);
    items.insert_or_assign(std::string(key), std::move(v));
  }
  void erase(std::string_view key) {
    std::lock_guard lock(mu);
    if (auto it = items.find(key); it != items.end()) items.erase(it);
  }
  std::optional<V> get(std::string_view key) {
    std::lock_guard lock(mu);
    auto it = items.find(key);
    if (it == items.end()) return std::nullopt;
    return it->second;
  }
};

struct EmitState {
  timer::TimePoint lastAt{};
  int lastPct = 0;
};

GuardedMap<vymodel::UploadProcess>& uploads() {
  static GuardedMap<vymodel::UploadProcess> m;
  return m;
}
GuardedMap<vymodel::DownloadProcess>& downloads() {
  static GuardedMap<vymodel::DownloadProcess> m;
  return m;
}
GuardedMap<bool>& savingAs() {
  static GuardedMap<bool> m;
  return m;
}
GuardedMap<EmitState>& throttle(Direction d) {
  static GuardedMap<EmitState> up;
  static GuardedMap<EmitState> down;
  return d == Direction::kUpload ? up : down;
}

void fillMemosSpace(MsgProgressIdent& ident) {
  if (ident.spaceId.empty() && ident.convType == kConvMemos) ident.spaceId = std::string(kMainSpace);
}

}  // namespace

MsgProgressIdent msgProgressIdentFromMessage(const vymodel::Message* msg, int16_t subType) {
  MsgProgressIdent ident;
  ident.elemSubType = subType;
  if (!msg) return ident;
  ident.nodeId = text::Trimmed(msg->nodeId);
  ident.spaceId = text::Trimmed(msg->spaceId);
  ident.convId = text::Trimmed(msg->convId);
  ident.convType = msg->convType;
  ident.msgId = text::Trimmed(msg->msgId);
  ident.elemType = msg->elemType;
  fillMemosSpace(ident);
  return ident;
}

MsgProgressIdent msgProgressIdentFromOpt(const vymodel::DownloadMsgElemOption& opt, const vymodel::Message* msg) {
  MsgProgressIdent ident = msgProgressIdentFromMessage(msg, 0);
  auto over = [](std::string& field, std::string_view given) {
    std::string trimmed = text::Trimmed(given);
    if (!trimmed.empty()) field = std::move(trimmed);
  };
  over(ident.nodeId, opt.nodeId);
  over(ident.spaceId, opt.spaceId);
  over(ident.convId, opt.convId);
  over(ident.msgId, opt.msgId);
  if (opt.convType != 0) ident.convType = opt.convType;
  if (opt.elemType != 0) ident.elemType = opt.elemType;
  // Taken even when 0, unlike the types above, because the message supplied no sub type.
  ident.elemSubType = opt.elemSubType;
  // Needed a second time, as the option may just have changed the type to memos.
  fillMemosSpace(ident);
  return ident;
}

std::string downloadKey(std::string_view msgId, int32_t elemType, int32_t elemSubType) {
  return fmt::format("{}_{}_{}", msgId, elemType, elemSubType);
}

void setUploadProgress(core::CoreInstance* inst, const vymodel::Message* msg, std::string_view key, int64_t current,
                       int64_t total) {
  const std::string trimmed = text::Trimmed(key);
  if (trimmed.empty()) return;
  uploads().put(trimmed, vymodel::UploadProcess{total, current, true});
  MsgProgressIdent ident = msgProgressIdentFromMessage(msg, 0);
  if (ident.msgId.empty()) ident.msgId = trimmed;
  emitThrottledProgress(inst, trimmed, ident, current, total, Direction::kUpload);
}

void clearUploadProgress(std::string_view key) {
  const std::string trimmed = text::Trimmed(key);
  if (trimmed.empty()) return;
  uploads().erase(trimmed);
  // A leftover state at 100 would hold back the next upload under this key: its lower percents
  // would wait out the 200 ms, and a quick completion would be dropped as already sent.
  throttle(Direction::kUpload).erase(trimmed);
}

vymodel::UploadProcess uploadProgressOf(std::string_view key) { return uploads().get(key).value_or(vymodel::UploadProcess{}); }

void setDownloadProgress(core::CoreInstance* inst, const MsgProgressIdent& ident, int64_t current, int64_t total) {
  // A download without a known total is not even stored, whereas setUploadProgress stores its
  // figures whatever the total.
  if (text::IsBlank(ident.msgId) || total <= 0) return;
  const std::string key = downloadKey(ident.msgId, ident.elemType, ident.elemSubType);
  downloads().put(key, vymodel::DownloadProcess{total, current, true});
  emitThrottledProgress(inst, key, ident, current, total, Direction::kDownload);
}

void clearDownloadProgressKey(std::string_view key) {
  // The key is used as given, so it must be the exact text that downloadKey builds.
  downloads().erase(key);
  throttle(Direction::kDownload).erase(key);
}

void storeDownloadProgressRecord(std::string_view key, int64_t current, int64_t total) {
  const std::string trimmed = text::Trimmed(key);
  if (trimmed.empty()) return;
  downloads().put(trimmed, vymodel::DownloadProcess{total, current, true});
}

vymodel::DownloadProcess downloadProgressOf(std::string_view key) {
  return downloads().get(key).value_or(vymodel::DownloadProcess{});
}

void markSavingAs(std::string_view msgId) { savingAs().put(msgId, true); }
void unmarkSavingAs(std::string_view msgId) { savingAs().erase(msgId); }
// Presence alone is the answer; the stored bool is not looked at.
bool isSavingAs(std::string_view msgId) { return savingAs().get(msgId).has_value(); }

int progressPercent(int64_t current, int64_t total) {
  // Tested first, which also keeps a total of 0 away from the division: a positive current below
  // total means total is above 0. Fractions are cut off, so 999 of 1000 gives 99 and 100 appears
  // only on completion.
  if (current >= total) return 100;
  if (current > 0) return static_cast<int>(current * 100 / total);
  return 0;
}

// The order of the tests matters. Completion comes before the time rule, or a repeated 100 would
// be sent again after 200 ms. After a sent 41, 42 passes at once, while another 41 or a fall to 30
// waits until 200 ms have gone by.
bool shouldEmitProgress(timer::TimePoint lastAt, int lastPct, int64_t current, int64_t total, timer::TimePoint now) {
  if (total <= 0) return false;
  const int pct = progressPercent(current, total);
  if (pct == 100) return lastPct < 100;
  if (lastAt == timer::TimePoint{}) return true;
  if (pct > lastPct) return true;
  return now - lastAt >= kStagnation;
}

void emitThrottledProgress(core::CoreInstance* inst, std::string_view key, const MsgProgressIdent& ident,
                           int64_t current, int64_t total, Direction direction) {
  if (!inst || text::IsBlank(ident.msgId) || total <= 0) return;
  {
    auto& states = throttle(direction);
    // Test and update share one lock, so two threads reporting the same new percent can't both
    // pass. The items are used directly because put and get would lock this non-recursive mutex
    // again.
    std::lock_guard lock(states.mu);
    const timer::TimePoint now = timer::DefaultClock()->Now();
    EmitState& state = states.items[std::string(key)];
    // A refused report leaves the state alone, so the 200 ms run from the last report let through.
    if (!shouldEmitProgress(state.lastAt, state.lastPct, current, total, now)) return;
    state = EmitState{now, progressPercent(current, total)};
  }
  // Encoding and queueing happen after the lock is released, so they don't hold up reports for
  // other keys.
  std::string payload = marshalMsgProgressPayload(ident, current, total, true);
  if (payload.empty()) return;
  if (direction == Direction::kUpload) {
    // shared_from_this needs an instance owned by a shared_ptr and throws otherwise.
    listener::emitListener(inst->shared_from_this(), "OnMsgUploadProgress", payload,
                           [payload](const listener::ListenerPtr& l) {
                             if (l) l->OnMsgUploadProgress(payload, "");
                           });
  } else {
    listener::emitListener(inst->shared_from_this(), "OnMsgDownloadProgress", payload,
                           [payload](const listener::ListenerPtr& l) {
                             if (l) l->OnMsgDownloadProgress(payload, "");
                           });
  }
}

std::string marshalMsgProgressPayload(const MsgProgressIdent& ident, int64_t current, int64_t total, bool cancellable) {
  // The ordered variant writes the keys in the order they are set here; the plain json type would
  // sort them.
  nlohmann::ordered_json j;
  j["nodeId"] = ident.nodeId;
  j["spaceId"] = ident.spaceId;
  j["convId"] = ident.convId;
  j["convType"] = ident.convType;
  j["msgId"] = ident.msgId;
  j["elemType"] = ident.elemType;
  j["elemSubType"] = ident.elemSubType;
  j["totalSize"] = total;
  j["currentSize"] = current;
  j["canBeCancel"] = cancellable;
  try {
    // dump throws on invalid UTF-8 in an id; the empty result then makes emitThrottledProgress
    // drop the event.
    return j.dump();
  } catch (const nlohmann::json::exception&) {
    return {};
  }
}

}  // namespace pc::api_impl::msg_progress
