// The business lines waiting for the log worker, which writes them in call order. The worker is
// called once for a run of lines: it gathers them for a moment, so a steady flow of lines costs
// one wake of the worker per gathering rather than one per line. Error lines and Flush end the
// gathering. Queued slots are reused line after line, so their texts keep their room, and a line
// refers to the application meta of its call without counting a reference: the queue keeps every
// meta a queued line may name until the worker has written it.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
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
  const AppMeta* meta = nullptr;  // kept alive by the queue
  MessageMaker make_message;      // when set, makes `message` on the worker
};

// Copies the account environment into a slot's texts (empty texts for none).
void AssignEnv(LogAccountEnv& to, const LogAccountEnv* from);
// The module rule of formatBizLogModule, written into reused texts.
void SplitModule(std::string_view layer, std::string_view module, std::string_view message, std::string& outModule,
                 std::string& outMessage);
// The logger's level of a business level.
vylog::Level WrittenLevel(int level);
// Changes whenever the application meta is replaced, so that a reader that kept one can tell it is
// still current without taking the meta's lock.
uint64_t AppMetaGeneration();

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
    Line& line = pending_[count_++];
    fill(line);
    line.meta = CurrentMeta();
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
  // The meta of a line queued now; under mu_.
  const AppMeta* CurrentMeta();
  // The logger's module rule of the line, from the last line's when the module and layer repeat.
  void SplitLineModule(const Line& l);

  std::mutex mu_;
  std::condition_variable gather_;
  std::vector<Line> pending_;  // the first count_ slots hold lines
  size_t count_ = 0;
  bool scheduled_ = false;  // a drain is queued or running, and looks at pending_ before it ends
  bool hurry_ = false;
  // The current meta and those that queued lines may still name; under mu_.
  uint64_t metaGeneration_ = UINT64_MAX;
  std::shared_ptr<const AppMeta> meta_;
  std::vector<std::shared_ptr<const AppMeta>> retiredMetas_;
  // The drain's own: the slots being written, the texts of the line being written and the module
  // rule's result for the last module.
  std::vector<Line> writing_;
  std::string module_, prefix_, message_;
  std::string splitLayer_, splitModule_;
  bool splitValid_ = false;
  // A business line has at most 22 fields.
  std::array<vylog::Field, 24> fields_;
};

}  // namespace pc::biz
