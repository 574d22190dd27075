#include "vylog/biz/line_queue.h"

#include "vylog/biz/serial_queue.h"
#include "vylog/vylog.h"

namespace pc::biz {
namespace {

SerialQueue& LogQueue() {
  static auto* q = new SerialQueue();
  return *q;
}

}  // namespace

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
      const size_t from = outMessage.size();
      outMessage.append(piece);
      for (std::string_view drop : {std::string_view("(*"), std::string_view(")")}) {
        for (size_t at; (at = outMessage.find(drop, from)) != std::string::npos;) outMessage.erase(at, drop.size());
      }
      outMessage.append("- ");
    } else {
      outMessage.append(piece).append("- ");
    }
    if (dot == std::string_view::npos) break;
    head.remove_prefix(dot + 1);
  }
  outMessage.append(message);
}

LineQueue& LineQueue::Shared() {
  static auto* q = new LineQueue();
  return *q;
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
  LogQueue().WaitIdle();
}

void LineQueue::Drain() {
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

void LineQueue::Write(Line& l) {
  if (l.make_message) l.message = l.make_message();
  SplitModule(l.layer, l.module, l.message, module_, message_);
  const bool full = l.form == LineForm::Full;
  const AppMeta* m = l.meta.get();
  const bool crash = m && !m->CrashId.empty() && !(full && l.level == static_cast<int>(BizLevel::Fatal));
  auto& f = fields_;
  f.clear();
  auto text = [&](std::string_view key, std::string_view value) { f.push_back({key, vylog::FieldValue::Text(value)}); };
  // In ascending key order, as a line's fields go.
  text("aid", l.has_env ? std::string_view(l.env.AccountId) : std::string_view());
  if (full) text("anm", l.env.AccountName), text("ano", l.env.AccountNo);
  if (m) text("apv", m->AppVersion), text("arch", m->Arch);
  if (full) text("cid", l.env.CoreId);
  if (crash) text("cri", m->CrashId);
  if (m) text("did", m->DeviceId), text("dmd", m->DeviceModel), text("dnm", m->DeviceName), text("lng", m->Language);
  if (full) text("lyr", l.layer);
  text("mod", module_);
  if (m) text("mt", m->Mt);
  if (full && !l.env.NodeId.empty()) text("nid", l.env.NodeId);
  if (m) {
    text("nst", m->NetStatus), text("osv", m->SystemVersion), text("pdi", m->ProductId), text("pid", m->Platform);
    text("sdk", m->SdkVersion);
  }
  text("tid", l.tid);
  vylog::ProcessLogger()->logView(WrittenLevel(l.level), message_, f);
}

}  // namespace pc::biz
