/*
 * Holds one set of shipper parts and one hook for the whole process, both guarded by a single
 * mutex. Whichever of Start and EnsureCredential runs first builds the parts from the stored
 * options, and the other then shares their credentials object. The first Start also makes the
 * hook, arranges its shutdown at process exit and adds it to the logger; later ones just refresh
 * product and version.
 */
#include "compat/clientlogsts/start.h"

#include <cstdlib>
#include <mutex>

#include <openssl/ssl.h>

#include "compat/clientlogsts/own_log.h"
#include "compat/pki/deploy_settings.h"
#include "vylog/vylog.h"

namespace pc::clientlogsts {
namespace {

struct Process {
  std::mutex mu;
  Options options = DefaultOptions(pki::IsDevelopmentBuild());
  std::shared_ptr<ShipperParts> parts;
  std::shared_ptr<SLSHook> hook;
};

// Never destroyed: the hook may fire while the process exits.
Process& State() {
  static auto* p = new Process();
  return *p;
}

constexpr std::chrono::seconds kExitLimit{1};

void ShutdownAtExit() {
  if (auto hook = ProcessHook()) hook->Shutdown(kExitLimit);
}

// The caller holds p.mu. The options are copied out of p here once, so a SetOptions after the
// first Start or EnsureCredential has no effect.
std::shared_ptr<ShipperParts> PartsLocked(Process& p) {
  if (!p.parts) p.parts = std::make_shared<ShipperParts>(p.options);
  return p.parts;
}

}  // namespace

void SetOptions(Options options) {
  auto& p = State();
  std::lock_guard lk(p.mu);
  p.options = std::move(options);
}

void Start(std::string_view product, std::string_view version) {
  auto& p = State();
  std::shared_ptr<SLSHook> made;
  {
    std::lock_guard lk(p.mu);
    auto parts = PartsLocked(p);
    parts->query.Set(std::string(product), std::string(version));
    if (p.hook) return;
    p.hook = made = SLSHook::Make(parts);
  }
  // The TLS library cleans up at exit as well; initialised first, its clean-up is registered first
  // and so runs after the shipper's tasks have stopped.
  OPENSSL_init_ssl(0, nullptr);
  std::atexit(&ShutdownAtExit);
  vylog::AddHook(made);
  processInfo("clientlogsts hook registered product=%s ver=%s", product, version);
}

std::shared_ptr<SLSHook> ProcessHook() {
  auto& p = State();
  std::lock_guard lk(p.mu);
  return p.hook;
}

std::expected<discovery::ClientLogStsData, errs::Error> EnsureCredential(const transport::CallCtx& ctx,
                                                                         std::string_view product,
                                                                         std::string_view version) {
  std::shared_ptr<ShipperParts> parts;
  {
    auto& p = State();
    std::lock_guard lk(p.mu);
    parts = PartsLocked(p);
  }
  // Runs after the mutex is released, so a slow credential request does not hold up Start or
  // ProcessHook.
  return parts->credentials.EnsureCredential(ctx, product, version);
}

}  // namespace pc::clientlogsts
