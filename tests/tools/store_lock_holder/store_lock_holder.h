// A child process holding the LOCK file of a store folder the way another running copy of the
// product holds it: a write lock taken with fcntl on the whole file.
#pragma once

#include <fcntl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace pc::test_support {

class StoreLockHolder {
 public:
  // Blocks until the child holds the lock (or has failed to take it: then held() is false).
  explicit StoreLockHolder(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    const std::string lockPath = (folder / "LOCK").string();
    int ready[2], release[2];
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(release, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      // Only async-signal-safe calls from here on.
      ::close(ready[0]);
      ::close(release[1]);
      char ok = 0;
      int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT, 0600);
      struct flock fl{};
      fl.l_type = F_WRLCK;
      fl.l_whence = SEEK_SET;
      if (fd >= 0 && ::fcntl(fd, F_SETLK, &fl) == 0) ok = 1;
      (void)!::write(ready[1], &ok, 1);
      char none;
      (void)!::read(release[0], &none, 1);  // returns when the parent closes its end
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    char ok = 0;
    held_ = pid_ > 0 && ::read(ready[0], &ok, 1) == 1 && ok == 1;
    ::close(ready[0]);
  }

  ~StoreLockHolder() { Release(); }
  StoreLockHolder(const StoreLockHolder&) = delete;
  StoreLockHolder& operator=(const StoreLockHolder&) = delete;

  bool held() const { return held_; }

  // Ends the child and waits for it, so the lock is free when this returns.
  void Release() {
    if (release_ >= 0) ::close(release_);
    release_ = -1;
    if (pid_ > 0) {
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    pid_ = -1;
    held_ = false;
  }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool held_ = false;
};

}  // namespace pc::test_support
