// The engine configuration of one sign-in, shared by every task context of that sign-in.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace pc::ccontext {

// The engine configuration the core runtime supplies before the first sign-in.
struct IMConfig {
  std::string SystemType;
  int32_t PlatformID = 0;
  std::string ApiAddr;
  std::string WsAddr;
  std::string DataDir;
  uint32_t LogLevel = 0;
  bool IsLogStandardOutput = false;
  std::string LogFilePath;
  uint32_t LogRemainCount = 0;
  // Going to the background also suspends the connection loops.
  bool StopGoroutineOnBackground = false;
};

// Shared by reference between tasks while the user context changes the space and the token, so
// every field is read and written under a lock. It has no text form: the token must never reach
// a log line.
class GlobalConfig {
 public:
  std::string UserID() const { return Get(&GlobalConfig::userID_); }
  std::string Token() const { return Get(&GlobalConfig::token_); }
  std::string SpaceId() const { return Get(&GlobalConfig::spaceId_); }
  std::shared_ptr<const IMConfig> GetIMConfig() const {
    std::lock_guard lock(mu_);
    return imConfig_;
  }

  void SetUserID(std::string v) { Set(&GlobalConfig::userID_, std::move(v)); }
  void SetToken(std::string v) { Set(&GlobalConfig::token_, std::move(v)); }
  void SetSpaceId(std::string v) { Set(&GlobalConfig::spaceId_, std::move(v)); }
  // None removes the configuration (UnInitSDK).
  void SetIMConfig(std::shared_ptr<const IMConfig> v) {
    std::lock_guard lock(mu_);
    imConfig_ = std::move(v);
  }

 private:
  std::string Get(std::string GlobalConfig::*field) const {
    std::lock_guard lock(mu_);
    return this->*field;
  }
  void Set(std::string GlobalConfig::*field, std::string v) {
    std::lock_guard lock(mu_);
    this->*field = std::move(v);
  }

  mutable std::mutex mu_;
  std::string userID_;
  std::string token_;
  std::string spaceId_;
  std::shared_ptr<const IMConfig> imConfig_;
};
using GlobalConfigPtr = std::shared_ptr<GlobalConfig>;

}  // namespace pc::ccontext
