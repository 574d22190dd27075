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

void appendMetaFields(vylog::Fields& f, const AppMeta* meta, bool fatal_full) {
  if (!meta) return;
  f["did"] = meta->DeviceId;
  f["pid"] = meta->Platform;
  f["osv"] = meta->SystemVersion;
  f["sdk"] = meta->SdkVersion;
  f["dnm"] = meta->DeviceName;
  f["dmd"] = meta->DeviceModel;
  f["lng"] = meta->Language;
  f["nst"] = meta->NetStatus;
  f["pdi"] = meta->ProductId;
  f["apv"] = meta->AppVersion;
  f["mt"] = meta->Mt;
  f["arch"] = meta->Arch;
  if (!meta->CrashId.empty() && !fatal_full) f["cri"] = meta->CrashId;
}

struct Line {
  int level;
  LineForm form;
  bool has_env;
  LogAccountEnv env;
  std::string layer, tid, module, message;
  std::shared_ptr<const AppMeta> meta;
  MessageMaker make_message;  // when set, makes `message` on the worker
};

void writeBizLog(Line& l) {
  if (l.make_message) l.message = l.make_message();
  auto [module, message] = formatBizLogModule(l.layer, l.module, l.message);
  vylog::Fields f;
  f["tid"] = l.tid;
  f["aid"] = l.has_env ? l.env.AccountId : std::string();
  f["mod"] = std::move(module);
  if (l.form == LineForm::Full) {
    f["lyr"] = l.layer;
    f["ano"] = l.env.AccountNo;
    f["anm"] = l.env.AccountName;
    f["cid"] = l.env.CoreId;
    if (!l.env.NodeId.empty()) f["nid"] = l.env.NodeId;
  }
  appendMetaFields(f, l.meta.get(), l.form == LineForm::Full && l.level == static_cast<int>(BizLevel::Fatal));
  vylog::LogFields(WrittenLevel(l.level), message, std::move(f));
}

}  // namespace

std::pair<std::string, std::string> formatBizLogModule(std::string_view layer, std::string_view module,
                                                       std::string_view message) {
  if (layer != "0") return {std::string(module), std::string(message)};
  std::string_view head = module.substr(0, module.find(' '));
  std::string first;
  std::string prefix;
  size_t index = 0;
  for (;;) {
    const size_t dot = head.find('.');
    std::string piece(head.substr(0, dot));
    if (index == 0) {
      first = std::move(piece);
    } else {
      if (index == 1) {
        for (std::string_view drop : {std::string_view("(*"), std::string_view(")")}) {
          for (size_t at; (at = piece.find(drop)) != std::string::npos;) piece.erase(at, drop.size());
        }
      }
      prefix += piece;
      prefix += "- ";
    }
    ++index;
    if (dot == std::string_view::npos) break;
    head.remove_prefix(dot + 1);
  }
  return {std::move(first), prefix + std::string(message)};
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
  Line line{level, form, env != nullptr, env ? *env : LogAccountEnv{}, std::string(layer), std::string(tid),
            std::string(module), vylog::SprintfArgs(format, args), std::move(meta), nullptr};
  LogQueue().Dispatch([line = std::move(line)](std::stop_token) mutable { writeBizLog(line); });
}

void bizLogDeferred(int level, LineForm form, const LogAccountEnv* env, std::string_view layer, std::string_view tid,
                    std::string_view module, MessageMaker message) {
  if (!message || !Enabled(level)) return;
  auto meta = AppMetaSnapshot();
  if (meta && meta->LogLevel < 0) return;
  Line line{level,
            form,
            env != nullptr,
            env ? *env : LogAccountEnv{},
            std::string(layer),
            std::string(tid),
            std::string(module),
            std::string(),
            std::move(meta),
            std::move(message)};
  LogQueue().Dispatch([line = std::move(line)](std::stop_token) mutable { writeBizLog(line); });
}

void Flush() { LogQueue().WaitIdle(); }

}  // namespace pc::biz
