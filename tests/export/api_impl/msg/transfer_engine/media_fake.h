// Recording stand-ins of the media store and the object transfers: uploads answer an object named
// after the file ("obj-<name>") after reporting the whole file done, or hold until the send's cancel
// signal closes; the store moves entries to "/cas/<id>"; downloads answer a fixed path.
#pragma once

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <expected>
#include <string>
#include <vector>

#include "compat/errcode/errcode.h"
#include "export/api_impl/msg/send/message_events.h"
#include "export/api_impl/msg/upload/media_seams.h"

namespace pc::api_impl::msg_upload::media_test {

// Replaces the media functions behind MediaSeams with lambdas that record their calls and answer
// at once, so a send can run without a real store or transfer. A test creates the fake, calls
// Install before sending, and reads the records afterwards. An upload is recorded first, then
// fails by file name, holds for its cancel signal, or reports progress and succeeds. Calls may
// come from several threads: mu_ guards the lists while they are written, the counters are atomic,
// and cv_ tells a waiting test that an upload is holding.
struct RecordedUpload {
  std::string path;
  int64_t size = 0;
  bool singlePart = false;
  bool multiPartPlan = false;
  ProgressScope scope;
  std::string progressKey;
};

class MediaFake {
 public:
  explicit MediaFake(std::filesystem::path tempDir) : tempDir_(std::move(tempDir)) {}
  // The installed lambdas keep a raw pointer to this object, so the seams are reset before its
  // members go away.
  ~MediaFake() { resetMediaSeams(); }

  // Has to run before the code under test reaches a seam; the constructor installs nothing.
  void Install() {
    installMediaSeam(&MediaSeams::uploadViaObjectFlow,
                     std::function<std::expected<ObjectUploadResult, errs::Error>(const ObjectUploadRequest&)>(
                         [this](const ObjectUploadRequest& req) { return Upload(req); }));
    installMediaSeam(&MediaSeams::importMessageMediaToCAS,
                     std::function<errs::Error(core::CoreInstance*, vymodel::Message&)>(
                         [this](core::CoreInstance*, vymodel::Message&) {
                           ++imports;
                           return errs::Error();
                         }));
    installMediaSeam(&MediaSeams::rekeyMediaCAS,
                     std::function<std::expected<std::string, errs::Error>(core::CoreInstance*, const std::string&,
                                                                           const std::string&, bool)>(
                         [this](core::CoreInstance*, const std::string& oldId, const std::string& newId, bool folder) {
                           std::lock_guard lock(mu_);
                           // A folder moved from "a" to "b" is recorded as "a>b folder", a file as
                           // "a>b".
                           rekeys.push_back(oldId + ">" + newId + (folder ? " folder" : ""));
                           return std::expected<std::string, errs::Error>("/cas/" + newId);
                         }));
    installMediaSeam(&MediaSeams::folderZipTempPath,
                     std::function<std::expected<std::string, errs::Error>(core::CoreInstance*, const std::string&)>(
                         [this](core::CoreInstance*, const std::string& msgId) {
                           // Names the path without creating the file: message "m1" gives
                           // "m1_folder.zip" under tempDir_. The file appears once folderToZip
                           // runs.
                           return std::expected<std::string, errs::Error>(
                               (tempDir_ / (msgId + "_folder.zip")).string());
                         }));
    installMediaSeam(&MediaSeams::folderToZip,
                     std::function<std::expected<int64_t, errs::Error>(const std::string&, const std::string&)>(
                         [this](const std::string& folder, const std::string& zip) {
                           {
                             std::lock_guard lock(mu_);
                             zips.push_back(folder);
                           }
                           // The unnamed stream closes at the end of this statement, so file_size
                           // sees the written bytes: folder "/d" gives "zip of /d", 9 bytes.
                           std::ofstream(zip) << "zip of " << folder;
                           return std::expected<int64_t, errs::Error>(
                               static_cast<int64_t>(std::filesystem::file_size(zip)));
                         }));
    installMediaSeam(&MediaSeams::persistImportedMediaPaths,
                     std::function<void(core::CoreInstance&, const std::string&, const vymodel::Message&)>(
                         [this](core::CoreInstance& inst, const std::string&, const vymodel::Message& msg) {
                           // The increment hands each call its own number, starting at 1, even
                           // when calls overlap.
                           const int n = ++persists;
                           // The status is changed on a copy: the event shows status 1, while
                           // onPersist gets the message as it was passed in.
                           vymodel::Message copy = msg;
                           copy.status = 1;
                           msg_send::emitVYMessageChanged(inst, copy);
                           // Called after the event and without mu_ held, so the hook may call
                           // Uploads().
                           if (onPersist) onPersist(n, msg);
                         }));
    installMediaSeam(&MediaSeams::markDownloadedCacheReadonly, std::function<void(const std::string&)>(
                                                                   [this](const std::string& path) {
                                                                     std::lock_guard lock(mu_);
                                                                     readonly.push_back(path);
                                                                   }));
    installMediaSeam(&MediaSeams::runMessageElemDownload,
                     std::function<std::expected<std::string, errs::Error>(const ElementDownloadRequest&)>(
                         [this](const ElementDownloadRequest& req) {
                           std::lock_guard lock(mu_);
                           downloads.push_back(req.opt.msgId);
                           return std::expected<std::string, errs::Error>("/cas/downloaded-" + req.opt.msgId);
                         }));
    installMediaSeam(&MediaSeams::resolveMediaObjectID, std::function<std::string(const vymodel::Message&, int32_t)>(
                                                            [](const vymodel::Message& m, int32_t) {
                                                              // Answers from the file element alone; a message
                                                              // without one gives an empty id.
                                                              return m.fileElem ? m.fileElem->objectId : std::string();
                                                            }));
    installMediaSeam(&MediaSeams::cancelDownloadTask, std::function<bool(const std::string&)>(
                                                          [this](const std::string& key) {
                                                            std::lock_guard lock(mu_);
                                                            // True the first time a key is cancelled and false
                                                            // after that. Nothing here adds keys, so the test
                                                            // puts in those it wants to count as running.
                                                            return runningDownloads.erase(key) > 0;
                                                          }));
  }

  // Returns a copy, which the caller can walk through while further uploads are being recorded.
  std::vector<RecordedUpload> Uploads() {
    std::lock_guard lock(mu_);
    return uploads_;
  }
  // Blocks until an upload holds for its cancel signal.
  bool WaitHolding() {
    std::unique_lock lock(mu_);
    // False after 30 seconds without a hold. holding_ is not lowered again, so a hold that began
    // before this call, or has ended since, also counts.
    return cv_.wait_for(lock, std::chrono::seconds(30), [this] { return holding_ > 0; });
  }

  std::atomic<bool> holdUntilCancel{false};
  // The key is the bare name, "b.jpg" for "/a/b.jpg". Fill it before sending, since uploads read
  // it under mu_ and a test has no access to that lock.
  std::map<std::string, errs::Error> failFor;  // by file name
  std::atomic<int> imports{0};
  std::atomic<int> persists{0};
  std::function<void(int n, const vymodel::Message&)> onPersist;
  // Written under mu_ but read directly by tests, so read them once the calls that fill them are
  // over.
  std::vector<std::string> rekeys, zips, readonly, downloads;
  std::set<std::string> runningDownloads;

 private:
  std::expected<ObjectUploadResult, errs::Error> Upload(const ObjectUploadRequest& req) {
    const std::string name = std::filesystem::path(req.path).filename().string();
    {
      std::lock_guard lock(mu_);
      // Recorded before the outcome is chosen, so failed and cancelled uploads are listed too. The
      // plan is compared by address: the flag is true just for buildObjectPartPlan itself.
      uploads_.push_back({req.path, req.size, req.singlePart, req.plan == &buildObjectPartPlan, req.scope,
                          req.progressKey});
      if (auto it = failFor.find(name); it != failFor.end()) return std::unexpected(it->second);
    }
    if (holdUntilCancel) {
      {
        std::lock_guard lock(mu_);
        // Raised under the lock before the notify, so WaitHolding cannot miss it between its check
        // and its sleep.
        ++holding_;
      }
      cv_.notify_all();
      // Waits without mu_, which leaves other uploads free to go on. The cancel error follows
      // whether the signal closed, 30 seconds passed or the request had no signal.
      if (req.cancel) req.cancel->WaitClosed(std::chrono::seconds(30));
      return std::unexpected(errcode::New(errcode::kUpCancel));
    }
    // A single report with done equal to total, made before the result is returned.
    reportUploadProgress(req.uploadCtx, req.progressKey, req.scope, req.size, req.size);
    return ObjectUploadResult{"obj-" + name, "prov-1", "key-" + name, "md5-" + name, ""};
  }

  std::filesystem::path tempDir_;
  std::mutex mu_;
  std::condition_variable cv_;
  int holding_ = 0;
  std::vector<RecordedUpload> uploads_;
};

}  // namespace pc::api_impl::msg_upload::media_test
