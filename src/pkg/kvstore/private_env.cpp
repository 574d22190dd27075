#include "pkg/kvstore/private_env.h"

#include <sys/stat.h>

#include <leveldb/env.h>

namespace pc::kvstore {

namespace {

constexpr mode_t kFileMode = 0600;
constexpr mode_t kDirMode = 0700;

// LevelDB creates files 0644 and folders 0755; tighten each right after it is made. The folder
// itself is 0700, so nobody else can reach a file in the instant before its chmod.
class PrivateFilesEnv final : public leveldb::EnvWrapper {
 public:
  PrivateFilesEnv() : EnvWrapper(leveldb::Env::Default()) {}

  leveldb::Status NewWritableFile(const std::string& f, leveldb::WritableFile** r) override {
    return Tighten(target()->NewWritableFile(f, r), f, kFileMode);
  }
  leveldb::Status NewAppendableFile(const std::string& f, leveldb::WritableFile** r) override {
    return Tighten(target()->NewAppendableFile(f, r), f, kFileMode);
  }
  leveldb::Status NewLogger(const std::string& f, leveldb::Logger** r) override {
    return Tighten(target()->NewLogger(f, r), f, kFileMode);
  }
  leveldb::Status LockFile(const std::string& f, leveldb::FileLock** l) override {
    return Tighten(target()->LockFile(f, l), f, kFileMode);
  }
  leveldb::Status CreateDir(const std::string& d) override {
    leveldb::Status s = target()->CreateDir(d);
    ::chmod(d.c_str(), kDirMode);  // also tightens a folder an older version left open
    return s;
  }

 private:
  static leveldb::Status Tighten(leveldb::Status s, const std::string& f, mode_t mode) {
    if (s.ok()) ::chmod(f.c_str(), mode);
    return s;
  }
};

}  // namespace

leveldb::Env* PrivateEnv() {
  static auto* env = new PrivateFilesEnv();
  return env;
}

}  // namespace pc::kvstore
