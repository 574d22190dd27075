#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "vylog/biz/biz.h"
#include "vylog/biz/serial_queue.h"
#include "vylog/vylog.h"

namespace pc::biz {
namespace {

// Process-wide and never destroyed: lines may still be queued while the process exits.
SerialQueue& LogQueue() {
  static auto* q = new SerialQueue();
  return *q;
}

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

// One queued line. Slots are reused line after line, so their texts keep their room.
struct Line {
  int level = 0;
  LineForm form = LineForm::Simple;
  bool has_env = false;
  LogAccountEnv env;
  std::string layer, tid, module, message;
  std::shared_ptr<const AppMeta> meta;
  MessageMaker make_message;  // when set, makes `message` on the worker
};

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
  outModule.clear();
  outMessage.clear();
  if (layer != "0") {
    outModule.append(module);
    outMessage.append(message);
    return;
  }
  std::string_view head = module.substr(0, module.find(' '));
  for (size_t index = 0;; ++index) {
    const size_t dot = head.find('.');
    const std::string_view piece = head.substr(0, dot);
    if (index == 0) {
      outModule.append(piece);
    } else if (index == 1) {
      // The second piece loses every "(*", then every ")".
      thread_local std::string cut;
      cut.assign(piece);
      for (std::string_view drop : {std::string_view("(*"), std::string_view(")")}) {
        for (size_t at; (at = cut.find(drop)) != std::string::npos;) cut.erase(at, drop.size());
      }
      outMessage.append(cut).append("- ");
    } else {
      outMessage.append(piece).append("- ");
    }
    if (dot == std::string_view::npos) break;
    head.remove_prefix(dot + 1);
  }
  outMessage.append(message);
}

// Lines wait here for the log worker, which writes them in call order. The worker is called once
// for a run of lines: it gathers them for a moment, so a steady flow of lines costs one wake of
// the worker per gathering rather than one per line. Error lines and Flush end the gathering.
class LineQueue {
 public:
  // How long the worker gathers lines, and how many end the gathering at once.
  static constexpr std::chrono::milliseconds kGather{1};
  static constexpr size_t kGatherLines = 256;

  template <class Fill>
  void Push(bool urgent, Fill fill) {
    std::lock_guard lock(mu_);
    if (count_ == pending_.size()) pending_.emplace_back();
    fill(pending_[count_++]);
    if (!scheduled_) {
      // Queued under the lock: a Flush that sees this line also sees the drain that writes it. A
      // drain that cannot run yet is dispatched again with the next line.
      scheduled_ = LogQueue().Dispatch([this](std::stop_token) { Drain(); });
    } else if (urgent || count_ == kGatherLines) {
      hurry_ = true;
      gather_.notify_one();
    }
  }

  // Ends the gathering now (before waiting for the worker).
  void Hurry() {
    std::lock_guard lock(mu_);
    hurry_ = true;
    gather_.notify_one();
  }

 private:
  void Drain() {
    for (;;) {
      size_t n = 0;
      {
        std::unique_lock lock(mu_);
        if (count_ == 0) {
          scheduled_ = false;
          return;
        }
        if (!hurry_ && count_ < kGatherLines) {
          gather_.wait_for(lock, kGather, [&] { return hurry_ || count_ >= kGatherLines; });
        }
        hurry_ = false;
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
        l.make_message = nullptr;
        l.meta.reset();
      }
    }
  }

  void Write(Line& l) {
    if (l.make_message) l.message = l.make_message();
    SplitModule(l.layer, l.module, l.message, module_, message_);
    const bool full = l.form == LineForm::Full;
    auto& f = fields_;
    f.clear();
    auto text = [&](std::string_view key, std::string_view value) { f.push_back({key, vylog::FieldValue::Text(value)}); };
    text("tid", l.tid);
    text("aid", l.has_env ? std::string_view(l.env.AccountId) : std::string_view());
    text("mod", module_);
    if (full) {
      text("lyr", l.layer);
      text("ano", l.env.AccountNo);
      text("anm", l.env.AccountName);
      text("cid", l.env.CoreId);
      if (!l.env.NodeId.empty()) text("nid", l.env.NodeId);
    }
    if (const AppMeta* m = l.meta.get()) {
      text("did", m->DeviceId);
      text("pid", m->Platform);
      text("osv", m->SystemVersion);
      text("sdk", m->SdkVersion);
      text("dnm", m->DeviceName);
      text("dmd", m->DeviceModel);
      text("lng", m->Language);
      text("nst", m->NetStatus);
      text("pdi", m->ProductId);
      text("apv", m->AppVersion);
      text("mt", m->Mt);
      text("arch", m->Arch);
      const bool fatalFull = full && l.level == static_cast<int>(BizLevel::Fatal);
      if (!m->CrashId.empty() && !fatalFull) text("cri", m->CrashId);
    }
    std::sort(f.begin(), f.end(), [](const vylog::Field& a, const vylog::Field& b) { return a.key < b.key; });
    vylog::ProcessLogger()->logView(WrittenLevel(l.level), message_, f);
  }

  std::mutex mu_;
  std::condition_variable gather_;
  std::vector<Line> pending_;  // the first count_ slots hold lines
  size_t count_ = 0;
  bool scheduled_ = false;  // a drain is queued or running, and looks at pending_ before it ends
  bool hurry_ = false;
  // The drain's own: the slots being written and the texts of the line being written.
  std::vector<Line> writing_;
  std::string module_, message_;
  std::vector<vylog::Field> fields_;
};

LineQueue& Lines() {
  static auto* q = new LineQueue();
  return *q;
}

// The message of a line, made on the calling thread in a buffer the thread keeps.
std::string& CallerBuffer() {
  thread_local std::string buffer;
  buffer.clear();
  return buffer;
}

}  // namespace

std::pair<std::string, std::string> formatBizLogModule(std::string_view layer, std::string_view module,
                                                       std::string_view message) {
  std::pair<std::string, std::string> out;
  SplitModule(layer, module, message, out.first, out.second);
  return out;
}

bool Enabled(int level) { return !LinesOff() && vylog::LevelEnabled(WrittenLevel(level)); }
bool Enabled(BizLevel level) { return Enabled(static_cast<int>(level)); }

void bizLogWithAccountEnv(int level, LineForm form, const LogAccountEnv* env, std::string_view layer,
                          std::string_view tid, std::string_view module, std::string_view format,
                          std::span<const vylog::FmtArg> args) {
  // Nothing is made for a line that will not be written.
  if (!Enabled(level)) return;
  auto meta = AppMetaSnapshot();
  if (meta && meta->LogLevel < 0) return;
  std::string& message = CallerBuffer();
  vylog::SprintfAppend(message, format, args);
  Lines().Push(level >= static_cast<int>(BizLevel::Error), [&](Line& l) {
    l.level = level;
    l.form = form;
    l.has_env = env != nullptr;
    AssignEnv(l.env, env);
    l.layer.assign(layer);
    l.tid.assign(tid);
    l.module.assign(module);
    l.message.assign(message);
    l.meta = std::move(meta);
    l.make_message = nullptr;
  });
}

void bizLogDeferred(int level, LineForm form, const LogAccountEnv* env, std::string_view layer, std::string_view tid,
                    std::string_view module, MessageMaker message) {
  if (!message || !Enabled(level)) return;
  auto meta = AppMetaSnapshot();
  if (meta && meta->LogLevel < 0) return;
  Lines().Push(level >= static_cast<int>(BizLevel::Error), [&](Line& l) {
    l.level = level;
    l.form = form;
    l.has_env = env != nullptr;
    AssignEnv(l.env, env);
    l.layer.assign(layer);
    l.tid.assign(tid);
    l.module.assign(module);
    l.message.clear();
    l.meta = std::move(meta);
    l.make_message = std::move(message);
  });
}

void Flush() {
  Lines().Hurry();
  LogQueue().WaitIdle();
}

}  // namespace pc::biz
