#include "vylog/biz/biz.h"
#include "vylog/biz/line_queue.h"
#include "vylog/log_cut.h"
#include "vylog/thread_lease.h"
#include "vylog/vylog.h"

namespace pc::biz {
namespace {

// The message of a line, made on the calling thread in a buffer the thread keeps.
struct CallerMessage {
  std::string text;
};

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
  // Nothing is made for a line that will not be written (nor while the meta turns lines off).
  if (!Enabled(level)) return;
  vylog::ThreadLease<CallerMessage, CallerMessage> kept;
  std::string& message = kept->text;
  message.clear();
  vylog::SprintfAppend(message, format, args);
  LineQueue::Shared().Push(level >= static_cast<int>(BizLevel::Error), [&](Line& l) {
    l.level = level;
    l.form = form;
    l.has_env = env != nullptr;
    AssignEnv(l.env, env);
    l.layer.assign(layer);
    vylog::AssignCut(l.tid, tid);
    l.module.assign(module);
    // The slot takes the text and leaves its own room to the thread's next line.
    l.message.swap(message);
    l.make_message = nullptr;
  });
}

void bizLogDeferred(int level, LineForm form, const LogAccountEnv* env, std::string_view layer, std::string_view tid,
                    std::string_view module, MessageMaker message) {
  if (!message || !Enabled(level)) return;
  LineQueue::Shared().Push(level >= static_cast<int>(BizLevel::Error), [&](Line& l) {
    l.level = level;
    l.form = form;
    l.has_env = env != nullptr;
    AssignEnv(l.env, env);
    l.layer.assign(layer);
    vylog::AssignCut(l.tid, tid);
    l.module.assign(module);
    l.message.clear();
    l.make_message = std::move(message);
  });
}

void Flush() { LineQueue::Shared().Flush(); }

}  // namespace pc::biz
