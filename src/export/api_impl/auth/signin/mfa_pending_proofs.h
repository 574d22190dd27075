// Proofs of verified second factors, waiting for the sign-in confirmation that presents them. A
// proof (the factor and its code) is kept in memory only, under a random pending session id, for
// at most kMfaPendingProofLife, and is handed out once. Whoever holds the id may use it, so ids
// come only from the cryptographic random source: without it no proof is kept at all.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "pkg/timer/clock.h"
#include "tools/errs/errs.h"

namespace pc::api_impl::signin {

// A proof of this age is still accepted; one a moment older is expired.
inline constexpr timer::Duration kMfaPendingProofLife = std::chrono::seconds(600);

struct MfaPendingProof {
  std::string MFATicket;  // the ticket the factor was verified for
  std::string Factor;     // "totp", "primary_email" or "backup_email"
  std::string Code;
  std::string Password;
  timer::TimePoint CreatedAt{};
};

// Fills `out` with `n` random bytes; false when it cannot.
using MfaRandomSource = std::function<bool(unsigned char* out, size_t n)>;
// The operating system's cryptographic random source.
bool systemMfaRandom(unsigned char* out, size_t n);

// 32 lower-case hexadecimal digits of 16 random bytes; 50999 when the source fails.
std::expected<std::string, errs::Error> newMFAPendingSessionID(const MfaRandomSource& random = systemMfaRandom);

class MfaPendingProofTable {
 public:
  // No clock: the default clock at each use. No source: the system's.
  explicit MfaPendingProofTable(std::shared_ptr<timer::Clock> clock = nullptr, MfaRandomSource random = nullptr);
  ~MfaPendingProofTable();
  MfaPendingProofTable(const MfaPendingProofTable&) = delete;
  MfaPendingProofTable& operator=(const MfaPendingProofTable&) = delete;

  // Keeps the values as passed under a new id, after dropping expired proofs; the id, or 50999
  // (nothing kept) when no random id can be made.
  std::expected<std::string, errs::Error> store(std::string_view ticket, std::string_view factor,
                                                std::string_view code, std::string_view password);
  // Removes the proof of the trimmed id whatever its age; answers it unless it had expired.
  std::optional<MfaPendingProof> take(std::string_view id);
  size_t size() const;

 private:
  timer::TimePoint now() const;
  void pruneLocked(timer::TimePoint now);

  std::shared_ptr<timer::Clock> clock_;
  MfaRandomSource random_;
  mutable std::mutex mu_;
  std::map<std::string, MfaPendingProof, std::less<>> proofs_;
};

// The process-wide table, shared by every core instance.
std::expected<std::string, errs::Error> storeMFAPendingProof(std::string_view ticket, std::string_view factor,
                                                             std::string_view code, std::string_view password);
std::optional<MfaPendingProof> takeMFAPendingProof(std::string_view id);
// Replaces the process-wide table with an empty one on `clock` and `random` (tests).
void resetMFAPendingProofsForTest(std::shared_ptr<timer::Clock> clock = nullptr, MfaRandomSource random = nullptr);
size_t mfaPendingProofCountForTest();

}  // namespace pc::api_impl::signin
