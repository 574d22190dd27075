// The business lines waiting for the log worker, which writes them in call order. The worker is
// called once for a run of lines: it gathers them for a moment, so a steady flow of lines costs
// one wake of the worker per gathering rather than one per line. Error lines and Flush end the
// gathering. Queued slots are reused line after line, so their texts keep their room.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "vylog/biz/biz.h"
#include "vylog/formatter.h"

namespace pc::biz {

// One queued line.
struct Line {
  int level = 0;
  LineForm form = LineForm::Simple;
  bool has_env = false;
  LogAccountEnv env;
  std::string layer, tid, module, message;
  std::shared_ptr<const AppMeta> meta;
  MessageMaker make_message;  // when set, makes `message` on the worker
};

// Copies the account environment into a slot's texts (empty texts for none).
void AssignEnv(LogAccountEnv& to, const LogAccountEnv* from);
// The module rule of formatBizLogModule, written into reused texts.
void SplitModule(std::string_view layer, std::string_view module, std::string_view message, std::string& outModule,
                 std::string& outMessage);
// The logger's level of a business level.
vylog::Level WrittenLevel(int level);

class LineQueue {
 public:
  // How long the worker gathers lines, and how many end the gathering at once.
  static constexpr std::chrono::milliseconds kGather{1};
  static constexpr size_t kGatherLines = 256;

  // The process's queue (never destroyed: lines may still be queued while the process exits).
  static LineQueue& Shared();

  // Queues one line, filled by `fill` in a slot; an urgent line ends the gathering.
  template <class Fill>
  void Push(bool urgent, Fill fill) {
    std::lock_guard lock(mu_);
    if (count_ == pending_.size()) pending_.emplace_back();
    fill(pending_[count_++]);
    if (!scheduled_) {
      // Queued under the lock: a Flush that sees this line also sees the drain that writes it. A
      // drain that cannot run yet is dispatched again with the next line.
      scheduled_ = DispatchDrain();
    } else if (urgent || count_ == kGatherLines) {
      hurry_ = true;
      gather_.notify_one();
    }
  }

  // Waits until every line queued so far has been written.
  void Flush();

 private:
  bool DispatchDrain();
  void Drain();
  void Write(Line& l);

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

}  // namespace pc::biz
