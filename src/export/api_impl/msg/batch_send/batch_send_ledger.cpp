/*
 * Keeps a batch task's marks together with their encoded JSON, so that saving after each target
 * need not encode the whole record again. The constructor links each target to its progress key,
 * counts the targets handed over and encodes targets and marks; SetMark then keeps mark, count and
 * text in step, and TaskText joins the pieces. The ledger holds pointers into the progress map, so
 * no entry may be removed while it is in use, and marks must change through SetMark.
 */
#include "export/api_impl/msg/batch_send/batch_send_ledger.h"

#include <string_view>
#include <unordered_map>

#include <fmt/format.h>

#include "export/api_impl/msg/batch_send/batch_send_texts.h"
#include "tools/jsonx/jsonx.h"

namespace pc::api_impl::batch_send {
namespace {

std::string ledgerMarkText(int16_t mark) {
  jsonx::Writer w;
  jsonx::WriteVal(w, mark);
  return w.Take();
}

// A key of the record, written as the record's codec writes it; texts declared "left out when
// empty" are left out when empty.
template <class V>
void ledgerField(jsonx::Writer& w, std::string_view key, const V& value) {
  w.Key(key);
  jsonx::WriteVal(w, value);
}
void ledgerOptionalText(jsonx::Writer& w, std::string_view key, const std::string& value) {
  if (!value.empty()) ledgerField(w, key, value);
}

}  // namespace

RunLedger::RunLedger(vymodel::BatchSendTask& task) : task_(task), space_(batchSendConvsSpaceId(task.conv)) {
  std::unordered_map<std::string_view, size_t> byKey;
  byKey.reserve(task_.progress.size());
  // Positions in keys_ follow the map's iteration order, and EncodeMarks relies on walking it in
  // the same order.
  for (auto& [key, mark] : task_.progress) {
    byKey.emplace(key, keys_.size());
    keys_.push_back(KeyMark{&mark});
  }
  targetKey_.reserve(task_.conv.size());
  for (const auto& conv : task_.conv) {
    // A null target or one without a progress key still gets a slot, so index i means the same
    // target as in the task's list.
    size_t at = kNoKey;
    if (conv) {
      if (auto found = byKey.find(batchConvProgressKey(conv)); found != byKey.end()) at = found->second;
    }
    targetKey_.push_back(at);
    if (at == kNoKey) continue;
    // Targets with the same key share one mark, and each of them counts.
    ++keys_[at].targets;
    if (*keys_[at].mark == kMarkHandedOver) ++handedOver_;
  }
  targetsText_ = jsonx::Write(task_.conv);
  EncodeMarks();
}

void RunLedger::EncodeMarks() {
  // An empty map is left to the codec, so its form is the codec's own.
  if (keys_.empty()) {
    marksText_ = jsonx::Write(task_.progress);
    return;
  }
  jsonx::Writer w;
  w.BeginObject();
  size_t i = 0;
  for (const auto& [key, mark] : task_.progress) {
    w.Key(key);
    // Measured between key and value, so that SetMark can overwrite the value in place: in {"a":0}
    // it is offset 5, length 1.
    keys_[i].valueAt = w.str().size();
    jsonx::WriteVal(w, mark);
    keys_[i].valueLen = w.str().size() - keys_[i].valueAt;
    ++i;
  }
  w.EndObject();
  marksText_ = w.Take();
}

int16_t RunLedger::Mark(size_t i) const {
  const size_t at = i < targetKey_.size() ? targetKey_[i] : kNoKey;
  return at == kNoKey ? 0 : *keys_[at].mark;
}

void RunLedger::SetMark(size_t i, int16_t mark) {
  const size_t at = i < targetKey_.size() ? targetKey_[i] : kNoKey;
  if (at == kNoKey) return;
  KeyMark& key = keys_[at];
  const int16_t old = *key.mark;
  if (old == mark) return;
  // The count moves by all targets of the key: if two share it, leaving kMarkHandedOver takes off
  // 2.
  if (old == kMarkHandedOver) handedOver_ -= key.targets;
  if (mark == kMarkHandedOver) handedOver_ += key.targets;
  *key.mark = mark;
  const std::string text = ledgerMarkText(mark);
  // Going from 1 to 2 replaces one character; from 1 to 10 needs a new encoding.
  if (text.size() == key.valueLen) {
    marksText_.replace(key.valueAt, key.valueLen, text);
  } else {
    EncodeMarks();  // a value of another width moves every later one
  }
}

std::string RunLedger::ProgressText() const {
  // Targets without a key count in the total only.
  if (task_.conv.empty()) return {};
  return fmt::format("{}/{}", handedOver_, task_.conv.size());
}

// The record is written by hand, so a field added to it must be added here too. The targets' text
// dates from construction; the message is encoded anew each time.
std::string RunLedger::TaskText() const {
  jsonx::Writer w;
  w.BeginObject();
  ledgerField(w, "taskId", task_.taskId);
  ledgerField(w, "nodeId", task_.nodeId);
  ledgerOptionalText(w, "spaceId", task_.spaceId);
  w.Key("conv");
  w.RawValue(targetsText_);
  ledgerField(w, "msg", task_.msg);
  ledgerField(w, "status", task_.status);
  w.Key("progress");
  w.RawValue(marksText_);
  ledgerField(w, "createTime", task_.createTime);
  ledgerOptionalText(w, "createFormatTime", task_.createFormatTime);
  ledgerOptionalText(w, "statusText", task_.statusText);
  ledgerOptionalText(w, "progressText", task_.progressText);
  ledgerOptionalText(w, "convDescText", task_.convDescText);
  ledgerOptionalText(w, "firstConvName", task_.firstConvName);
  w.EndObject();
  return w.Take();
}

}  // namespace pc::api_impl::batch_send
