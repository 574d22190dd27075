#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include "vylog/logger.h"

namespace pc::vylog {
namespace {

const FormatterPtr& DefaultFormatter() {
  static const FormatterPtr* f = new FormatterPtr(std::make_shared<JSONFormatter>());
  return *f;
}

}  // namespace

void WriteStderr(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

bool shouldFire(const Hook& hook, Level level) {
  const auto levels = hook.Levels();
  return levels.empty() || std::find(levels.begin(), levels.end(), level) != levels.end();
}

Logger::Logger(Level level, std::string module, FormatterPtr formatter, std::vector<HookPtr> hooks)
    : level_(level),
      module_(std::move(module)),
      formatter_(formatter ? std::move(formatter) : DefaultFormatter()),
      hooks_(std::make_shared<const HookList>(std::move(hooks))) {}

void Logger::AddHook(HookPtr hook) {
  if (!hook) return;
  std::unique_lock lock(mu_);
  auto next = std::make_shared<HookList>(*hooks_);
  next->push_back(std::move(hook));
  hooks_ = std::move(next);
}

Level Logger::level() const {
  std::shared_lock lock(mu_);
  return level_;
}

void Logger::log(Level level, std::string_view message, Fields fields) const {
  FormatterPtr formatter;
  std::shared_ptr<const HookList> hooks;
  Level max;
  {
    std::shared_lock lock(mu_);
    formatter = formatter_;
    hooks = hooks_;
    max = level_;
  }
  if (!Enabled(level, max)) return;
  if (!module_.empty()) fields.try_emplace("lgr", module_);
  Entry entry{Now(), level, std::string(message), std::move(fields)};
  std::expected<std::string, errs::Error> line;
  try {
    line = formatter->Format(entry);
  } catch (const std::exception& e) {
    line = std::unexpected(errs::New(e.what()));
  }
  if (!line) {
    WriteStderr("vylog format error: " + errs::Text(line.error()) + "\n");
    return;
  }
  for (const auto& hook : *hooks) {
    if (!hook || !shouldFire(*hook, level)) continue;
    errs::Error err;
    try {
      err = hook->Fire(entry, *line);
    } catch (const std::exception& e) {
      err = errs::New(e.what());
    } catch (...) {
      err = errs::New("unknown failure");
    }
    if (err) WriteStderr("vylog hook error: " + err->Text() + "\n");
  }
}

}  // namespace pc::vylog
