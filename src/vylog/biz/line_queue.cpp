/*
 * Writes queued business lines in batches through the process logger. A push schedules a drain on
 * a serial worker; the drain swaps the filled slots for its own and writes them without the lock,
 * so callers can go on queueing. Each line gets its module split, its fields laid out from the
 * account and the meta, and is then logged. Replaced metas are held until a drain finds the queue
 * empty, because lines point to them without owning them.
 */
#include "vylog/biz/line_queue.h"

#include "vylog/biz/serial_queue.h"
#include "vylog/logger_generation.h"
#include "vylog/vylog.h"

namespace pc::biz {
namespace {

// Never deleted, so the queue's destructor, which waits for the worker, does not run at process
// exit.
SerialQueue& LogQueue() {
  static auto* q = new SerialQueue();
  return *q;
}

// The logger the worker writes to, kept from line to line.
vylog::KeptProcessLogger& WorkerLogger() {
  static auto* logger = new vylog::KeptProcessLogger();
  return *logger;
}

// The module rule without the message: the module and what goes in front of the message.
void SplitModulePrefix(std::string_view layer, std::string_view module, std::string& outModule,
                       std::string& outPrefix) {
  outModule.clear();
  outPrefix.clear();
  if (layer != "0") {
    outModule.append(module);
    return;
  }
  // For example "core.(*Engine).Run main.go" is cut to "core.(*Engine).Run", giving the module
  // "core" and the prefix "Engine- Run- ".
  std::string_view head = module.substr(0, module.find(' '));
  for (size_t index = 0;; ++index) {
    const size_t dot = head.find('.');
    const std::string_view piece = head.substr(0, dot);
    if (index == 0) {
      outModule.append(piece);
    } else if (index == 1) {
      // The second piece loses every "(*", then every ")".
      const size_t from = outPrefix.size();
      outPrefix.append(piece);
      for (std::string_view drop : {std::string_view("(*"), std::string_view(")")}) {
        for (size_t at; (at = outPrefix.find(drop, from)) != std::string::npos;) outPrefix.erase(at, drop.size());
      }
      outPrefix.append("- ");
    } else {
      outPrefix.append(piece).append("- ");
    }
    if (dot == std::string_view::npos) break;
    head.remove_prefix(dot + 1);
  }
}

}  // namespace

// Numbers outside 0 to 5 are written as info.
vylog::Level WrittenLevel(int level) {
  switch (level) {
    case 0:
    case 1: return vylog::Level::Debug;
    case 2: return vylog::Level::Info;
    case 3: return vylog::Level::Warn;
    case 4:
    case 5: return vylog::Level::Error;
    default: return vylog::Level::Info;
  }
}

void AssignEnv(LogAccountEnv& to, const LogAccountEnv* from) {
  if (!from) {
    to.AccountId.clear(), to.AccountNo.clear(), to.AccountName.clear(), to.NodeId.clear(), to.CoreId.clear();
    return;
  }
  to.AccountId.assign(from->AccountId);
  to.AccountNo.assign(from->AccountNo);
  to.AccountName.assign(from->AccountName);
  to.NodeId.assign(from->NodeId);
  to.CoreId.assign(from->CoreId);
}

// The module rule of formatBizLogModule, written into reused texts.
void SplitModule(std::string_view layer, std::string_view module, std::string_view message, std::string& outModule,
                 std::string& outMessage) {
  SplitModulePrefix(layer, module, outModule, outMessage);
  outMessage.append(message);
}

LineQueue& LineQueue::Shared() {
  static auto* q = new LineQueue();
  return *q;
}

const AppMeta* LineQueue::CurrentMeta() {
  // Read before the snapshot: if the meta changes in between, the newer meta is stored under the
  // older generation and the next call just fetches again. The other order could keep an old meta
  // under a new generation.
  const uint64_t generation = AppMetaGeneration();
  if (generation != metaGeneration_) {
    if (meta_) retiredMetas_.push_back(std::move(meta_));
    meta_ = AppMetaSnapshot();
    metaGeneration_ = generation;
  }
  return meta_.get();
}

bool LineQueue::DispatchDrain() {
  return LogQueue().Dispatch([this](std::stop_token) { Drain(); });
}

void LineQueue::Flush() {
  {
    std::lock_guard lock(mu_);
    hurry_ = true;
    gather_.notify_one();
  }
  // Waits without holding mu_, which the drain needs in order to finish.
  LogQueue().WaitIdle();
}

void LineQueue::Drain() {
  for (;;) {
    size_t n = 0;
    {
      std::unique_lock lock(mu_);
      if (count_ == 0) {
        // Cleared under the same lock as the empty check, so a push either is seen by this drain
        // or finds no drain scheduled and dispatches one.
        scheduled_ = false;
        // Every line that named a replaced meta has been written.
        retiredMetas_.clear();
        return;
      }
      if (!hurry_ && count_ < kGatherLines) {
        // The wait releases mu_, so pushes continue until 1 ms has passed, 256 lines are there or
        // someone sets hurry_.
        gather_.wait_for(lock, kGather, [&] { return hurry_ || count_ >= kGatherLines; });
      }
      hurry_ = false;
      // The slots written last time become the free pending ones, with their text capacity intact.
      // Only the drain touches writing_, and drains run one at a time, so the writing below needs
      // no lock.
      std::swap(pending_, writing_);
      n = count_;
      count_ = 0;
    }
    for (size_t i = 0; i < n; ++i) {
      Line& l = writing_[i];
      try {
        Write(l);
      } catch (const std::exception& e) {
        vylog::WriteStderr(std::string("vylog biz line failed: ") + e.what() + "\n");
      }
      // Frees what the maker captured now rather than when the slot is next filled, also after a
      // failed write.
      l.make_message = nullptr;
      l.meta = nullptr;
    }
  }
}

// The layer is compared too, because the same module text is split only in layer "0".
void LineQueue::SplitLineModule(const Line& l) {
  if (splitValid_ && l.module == splitModule_ && l.layer == splitLayer_) return;
  SplitModulePrefix(l.layer, l.module, module_, prefix_);
  splitLayer_.assign(l.layer);
  splitModule_.assign(l.module);
  splitValid_ = true;
}

void LineQueue::Write(Line& l) {
  if (l.make_message) l.message = l.make_message();
  SplitLineModule(l);
  std::string_view message = l.message;
  if (!prefix_.empty()) {
    message_.assign(prefix_).append(l.message);
    message = message_;
  }
  const vylog::LoggerPtr& logger = WorkerLogger().Get();
  const bool full = l.form == LineForm::Full;
  const AppMeta* m = l.meta;
  // A full fatal line goes without the crash id; a full error line carries it when the meta has
  // one.
  const bool crash = m && !m->CrashId.empty() && !(full && l.level == static_cast<int>(BizLevel::Fatal));
  size_t n = 0;
  // The fields refer to texts in the line, the meta and this queue, which must stay unchanged
  // until logView returns. Nothing checks n against the array's 24 slots, so new fields need room
  // there.
  auto text = [&](std::string_view key, std::string_view value) { fields_[n++] = {key, vylog::FieldValue::Text(value)}; };
  // In ascending key order, as a line's fields go; the logger's module in its place, so the logger
  // need not insert it.
  text("aid", l.has_env ? std::string_view(l.env.AccountId) : std::string_view());
  // Without an account these are written as empty texts, since AssignEnv cleared the slot; only
  // "nid" is left out when empty.
  if (full) text("anm", l.env.AccountName), text("ano", l.env.AccountNo);
  if (m) text("apv", m->AppVersion), text("arch", m->Arch);
  if (full) text("cid", l.env.CoreId);
  if (crash) text("cri", m->CrashId);
  if (m) text("did", m->DeviceId), text("dmd", m->DeviceModel), text("dnm", m->DeviceName);
  if (!logger->module().empty()) text("lgr", logger->module());
  if (m) text("lng", m->Language);
  if (full) text("lyr", l.layer);
  text("mod", module_);
  if (m) text("mt", m->Mt);
  if (full && !l.env.NodeId.empty()) text("nid", l.env.NodeId);
  if (m) {
    text("nst", m->NetStatus), text("osv", m->SystemVersion), text("pdi", m->ProductId), text("pid", m->Platform);
    text("sdk", m->SdkVersion);
  }
  text("tid", l.tid);
  logger->logView(WrittenLevel(l.level), message, std::span<const vylog::Field>(fields_.data(), n));
}

}  // namespace pc::biz
