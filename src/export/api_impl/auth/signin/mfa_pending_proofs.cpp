/*
 * Holds verified second-factor proofs in memory between the step that checks them and the sign-in
 * confirmation that spends them. Storing returns a random id; taking by that id removes the proof,
 * so it can be used once and only within its lifetime. One table serves the process and is reached
 * through a shared pointer, and each table guards its proofs with its own mutex. Secrets held in
 * the table are wiped when they expire or the table goes away; after a successful take, wiping is
 * the caller's duty.
 */
#include "export/api_impl/auth/signin/mfa_pending_proofs.h"

#include <openssl/rand.h>

#include <array>
#include <utility>

#include "compat/errcode/errcode.h"
#include "export/api_impl/auth/signin/login_task.h"
#include "pkg/ccontext/trim.h"

namespace pc::api_impl::signin {
namespace {

// 16 bytes give a 128-bit id, written as 32 hex characters.
constexpr size_t kPendingIdBytes = 16;

void wipeProof(MfaPendingProof& p) {
  for (std::string* s : {&p.MFATicket, &p.Factor, &p.Code, &p.Password}) wipeSecret(*s);
}

// mu guards only the pointer; the proofs are guarded by the table's own mutex.
struct ProcessTable {
  std::mutex mu;
  std::shared_ptr<MfaPendingProofTable> table = std::make_shared<MfaPendingProofTable>();
};

ProcessTable& processTable() {
  static ProcessTable& t = *new ProcessTable();  // never destroyed: read by tasks while the process exits
  return t;
}

// Returns a counted copy, so a table swapped out by a reset stays alive until the calls already
// using it finish.
std::shared_ptr<MfaPendingProofTable> currentTable() {
  auto& t = processTable();
  std::lock_guard lk(t.mu);
  return t.table;
}

}  // namespace

// RAND_bytes returns 1 on success; any other result counts as failure and no id is made from the
// buffer.
bool systemMfaRandom(unsigned char* out, size_t n) { return RAND_bytes(out, static_cast<int>(n)) == 1; }

std::expected<std::string, errs::Error> newMFAPendingSessionID(const MfaRandomSource& random) {
  std::array<unsigned char, kPendingIdBytes> bytes{};
  const MfaRandomSource& source = random ? random : MfaRandomSource(systemMfaRandom);
  if (!source(bytes.data(), bytes.size())) {
    return std::unexpected(errcode::New(errcode::kCoreUnknown));
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  id.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    // High half first: byte 0xa7 becomes "a7".
    id.push_back(kHex[b >> 4]);
    id.push_back(kHex[b & 0x0f]);
  }
  return id;
}

MfaPendingProofTable::MfaPendingProofTable(std::shared_ptr<timer::Clock> clock, MfaRandomSource random)
    : clock_(std::move(clock)), random_(random ? std::move(random) : MfaRandomSource(systemMfaRandom)) {}

MfaPendingProofTable::~MfaPendingProofTable() {
  for (auto& [id, proof] : proofs_) wipeProof(proof);
}

timer::TimePoint MfaPendingProofTable::now() const { return (clock_ ? clock_ : timer::DefaultClock())->Now(); }

// The caller must hold mu_. The comparison is strict, so a proof exactly as old as the limit
// survives. Erasing returns the next iterator, which keeps the loop valid.
void MfaPendingProofTable::pruneLocked(timer::TimePoint at) {
  for (auto it = proofs_.begin(); it != proofs_.end();) {
    if (at - it->second.CreatedAt > kMfaPendingProofLife) {
      wipeProof(it->second);
      it = proofs_.erase(it);
    } else {
      ++it;
    }
  }
}

std::expected<std::string, errs::Error> MfaPendingProofTable::store(std::string_view ticket, std::string_view factor,
                                                                    std::string_view code,
                                                                    std::string_view password) {
  // The id is drawn before locking, so the random source does not hold up other callers, and a
  // failure leaves the table untouched.
  auto id = newMFAPendingSessionID(random_);
  if (!id) return id;
  std::lock_guard lk(mu_);
  const timer::TimePoint at = now();
  // Only storing sweeps the table, so an abandoned proof stays in memory until the next store.
  pruneLocked(at);
  proofs_[*id] = MfaPendingProof{std::string(ticket), std::string(factor), std::string(code), std::string(password), at};
  return id;
}

std::optional<MfaPendingProof> MfaPendingProofTable::take(std::string_view idIn) {
  const std::string id = ccontext::TrimSpace(idIn);
  std::lock_guard lk(mu_);
  auto it = proofs_.find(id);
  if (it == proofs_.end()) return std::nullopt;
  MfaPendingProof proof = std::move(it->second);
  // Erased before the age check, so an expired proof is gone as well and a second take of any id
  // finds nothing.
  proofs_.erase(it);
  if (now() - proof.CreatedAt > kMfaPendingProofLife) {
    wipeProof(proof);
    return std::nullopt;
  }
  return proof;
}

size_t MfaPendingProofTable::size() const {
  std::lock_guard lk(mu_);
  return proofs_.size();
}

std::expected<std::string, errs::Error> storeMFAPendingProof(std::string_view ticket, std::string_view factor,
                                                             std::string_view code, std::string_view password) {
  return currentTable()->store(ticket, factor, code, password);
}

std::optional<MfaPendingProof> takeMFAPendingProof(std::string_view id) { return currentTable()->take(id); }

void resetMFAPendingProofsForTest(std::shared_ptr<timer::Clock> clock, MfaRandomSource random) {
  auto fresh = std::make_shared<MfaPendingProofTable>(std::move(clock), std::move(random));
  // The new table is built before the lock is taken. Proofs in the old one become unreachable by
  // id for later calls.
  auto& t = processTable();
  std::lock_guard lk(t.mu);
  t.table = std::move(fresh);
}

size_t mfaPendingProofCountForTest() { return currentTable()->size(); }

}  // namespace pc::api_impl::signin
