/*
 * Keeps cancel signals in one mutex-guarded map, so a cancel request and the transfer it stops
 * need to share nothing but a task key. The order is register, poll, unregister: without an entry
 * the poll reports no cancel, even if the signal had been closed before. Keys are trimmed on every
 * path, so " a " and "a" name one entry.
 */
#include "export/api_impl/media/object_download/download_cancel.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "compat/errcode/errcode.h"
#include "tools/text/text.h"

namespace pc::api_impl::file_object_download {
namespace {

struct DownloadCancelRegistry {
  std::mutex mu;
  std::map<std::string, CancelSignalPtr, std::less<>> signals;
};

DownloadCancelRegistry& downloadCancelRegistry() {
  static auto* registry = new DownloadCancelRegistry();  // never destroyed: transfers may outlive exit
  return *registry;
}

}  // namespace

CancelSignalPtr registerDownloadCancel(std::string_view taskKey) {
  auto signal = std::make_shared<msg_upload::CancelSignal>();
  const std::string key = text::Trimmed(taskKey);
  if (key.empty()) return signal;
  auto& r = downloadCancelRegistry();
  std::lock_guard lock(r.mu);
  r.signals.insert_or_assign(key, signal);
  return signal;
}

void unregisterDownloadCancel(std::string_view taskKey) {
  const std::string key = text::Trimmed(taskKey);
  auto& r = downloadCancelRegistry();
  std::lock_guard lock(r.mu);
  if (auto it = r.signals.find(key); it != r.signals.end()) r.signals.erase(it);
}

bool cancelDownloadTask(std::string_view taskKey) {
  CancelSignalPtr signal = downloadCancelChan(taskKey);
  if (!signal) return false;
  // The lookup has released the lock by now; the shared pointer keeps the signal alive even if its
  // task unregisters in between.
  signal->Close();
  return true;
}

CancelSignalPtr downloadCancelChan(std::string_view taskKey) {
  const std::string key = text::Trimmed(taskKey);
  if (key.empty()) return nullptr;
  auto& r = downloadCancelRegistry();
  std::lock_guard lock(r.mu);
  auto it = r.signals.find(key);
  return it == r.signals.end() ? nullptr : it->second;
}

errs::Error downloadCancelError(std::string_view taskKey) {
  if (msg_upload::isClosed(downloadCancelChan(taskKey))) return errcode::New(errcode::kDlCancel);
  return nullptr;
}

}  // namespace pc::api_impl::file_object_download
