/*
 * Records calls to __cxa_atexit in a fixed array while passing them on, then reports which of one
 * library's registrations followed its last engine stop. The hook can run on several threads at
 * once: an atomic counter gives each call its own slot, and the complete flag publishes the slot
 * once it is filled. The query skips slots whose flag is unset and does the costly work, module
 * lookup and symbol names, only when asked.
 */
#include "exit_registrations.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <elfutils/libdwfl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include <fmt/format.h>

namespace {

// Filled from any thread, possibly before this program's own statics are set up: plain storage
// that needs no construction.
struct Registration {
  void (*fn)(void*);
  void* arg;
  void* dso;
  void* caller;  // a return address inside the function that registered
  char thread[16];
  std::atomic<bool> complete;
};
constexpr size_t kMaxRegistrations = 1 << 15;
Registration g_registrations[kMaxRegistrations];
std::atomic<size_t> g_taken{0};

}  // namespace

// Every exit handler and static destructor of the process, the loaded library's included, is
// registered here first.
extern "C" __attribute__((visibility("default"))) int __cxa_atexit(void (*fn)(void*), void* arg, void* dso) noexcept {
  using Register = int (*)(void (*)(void*), void*, void*);
  // RTLD_NEXT finds the definition after this one in lookup order; a plain call by name would come
  // back here and recurse.
  static const auto next = reinterpret_cast<Register>(dlsym(RTLD_NEXT, "__cxa_atexit"));
  // The counter keeps rising past the array's end, so calls beyond 32768 go unrecorded but are
  // still forwarded below.
  if (const size_t i = g_taken.fetch_add(1); i < kMaxRegistrations) {
    Registration& r = g_registrations[i];
    r.fn = fn;
    r.arg = arg;
    r.dso = dso;
    r.caller = __builtin_return_address(0);
    r.thread[0] = '\0';
    (void)pthread_getname_np(pthread_self(), r.thread, sizeof(r.thread));
    // Stored last, so a reader that sees true also sees the fields written above.
    r.complete.store(true);
  }
  return next(fn, arg, dso);
}

namespace pc::exit_abi {
namespace {

// Names code addresses from the symbol tables of the modules loaded now (the library's hidden
// functions included).
class Symbols {
 public:
  Symbols() {
    dwfl_ = dwfl_begin(&kCallbacks);
    if (!dwfl_) return;
    dwfl_report_begin(dwfl_);
    (void)dwfl_linux_proc_report(dwfl_, ::getpid());
    dwfl_report_end(dwfl_, nullptr, nullptr);
  }
  ~Symbols() {
    if (dwfl_) dwfl_end(dwfl_);
  }
  Symbols(const Symbols&) = delete;
  Symbols& operator=(const Symbols&) = delete;

  std::string Name(const void* address) const {
    const auto at = reinterpret_cast<Dwarf_Addr>(address);
    Dwfl_Module* module = dwfl_ ? dwfl_addrmodule(dwfl_, at) : nullptr;
    const char* raw = module ? dwfl_module_addrname(module, at) : nullptr;
    if (!raw) return fmt::format("{}", address);
    int status = 0;
    char* demangled = abi::__cxa_demangle(raw, nullptr, nullptr, &status);
    std::string name = status == 0 && demangled ? demangled : raw;
    // The demangler allocates its result with malloc; name already holds a copy, and freeing null
    // does nothing.
    std::free(demangled);
    return name;
  }

 private:
  static constexpr Dwfl_Callbacks kCallbacks = {
      .find_elf = dwfl_linux_proc_find_elf,
      .find_debuginfo = dwfl_standard_find_debuginfo,
      .section_address = dwfl_offline_section_address,
      .debuginfo_path = nullptr,
  };
  Dwfl* dwfl_ = nullptr;
};

// Compares file identity rather than text, so a symlink or another spelling of the path still
// matches. A failed lookup or file error counts as not in the library.
bool InLibrary(const void* dso, const std::string& libraryPath) {
  Dl_info info{};
  if (::dladdr(dso, &info) == 0 || !info.dli_fname) return false;
  std::error_code ec;
  return std::filesystem::equivalent(info.dli_fname, libraryPath, ec);
}

}  // namespace

std::vector<std::string> LateLibraryRegistrations(const std::string& libraryPath) {
  const size_t count = std::min(g_taken.load(), kMaxRegistrations);
  const Symbols symbols;
  std::vector<size_t> library;
  // count is never a valid index here, so it stands for "no engine stop found".
  size_t lastStop = count;
  for (size_t i = 0; i < count; ++i) {
    const Registration& r = g_registrations[i];
    if (!r.complete.load() || !InLibrary(r.dso, libraryPath)) continue;
    library.push_back(i);
    // Each match overwrites the last. With library entries 3, 7, 9 and 12 and stops at 3 and 9,
    // lastStop ends at 9 and only 12 is reported.
    if (symbols.Name(reinterpret_cast<const void*>(r.fn)).find("stopEnginesAtExit") != std::string::npos) lastStop = i;
  }
  if (lastStop == count) {
    std::vector<std::string> seen{fmt::format("the library never registered its engine stop ({} registrations of {} "
                                              "seen; its exit handlers:)",
                                              library.size(), count)};
    for (size_t i : library) {
      const Registration& r = g_registrations[i];
      // A destructor registered with its object has a non-null argument, so this lists just the
      // handlers registered without one.
      if (!r.arg) seen.push_back("  " + symbols.Name(reinterpret_cast<const void*>(r.fn)));
    }
    return seen;
  }
  std::vector<std::string> late;
  for (size_t i : library) {
    if (i <= lastStop) continue;
    const Registration& r = g_registrations[i];
    late.push_back(fmt::format("{} registers {} (object {}, thread \"{}\")", symbols.Name(r.caller),
                               symbols.Name(reinterpret_cast<const void*>(r.fn)), r.arg, r.thread));
  }
  return late;
}

}  // namespace pc::exit_abi
