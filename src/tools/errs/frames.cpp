// Naming code addresses for stack texts: the function from the module's own symbol table (read
// with elfutils' libdwfl, which also sees the hidden functions the dynamic symbols leave out), and
// always the module with the offset from its load address, never an absolute address.
#include <cxxabi.h>
#include <dlfcn.h>
#include <elfutils/libdwfl.h>
#include <link.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <fmt/format.h>

#include "tools/errs/errs.h"

namespace pc::errs {
namespace {

// Separate debug files are never searched: a stack text must not wait on the file system or the
// network.
int NoSeparateDebugInfo(Dwfl_Module*, void**, const char*, Dwarf_Addr, const char*, const char*, GElf_Word,
                        char**) {
  return -1;
}

const Dwfl_Callbacks kCallbacks = {
    .find_elf = dwfl_linux_proc_find_elf,
    .find_debuginfo = NoSeparateDebugInfo,
    .section_address = dwfl_offline_section_address,
    .debuginfo_path = nullptr,
};

std::string BaseName(std::string_view path) {
  if (auto slash = path.rfind('/'); slash != std::string_view::npos) path.remove_prefix(slash + 1);
  return std::string(path);
}

// The module this code is part of (the library, or a program linking the packages statically),
// with its symbol table opened on first use. Lookups are serialised: libdwfl is not thread-safe.
class OwnModule {
 public:
  static OwnModule& Get() {
    static OwnModule* self = new OwnModule();  // never destroyed: stacks are printed until exit
    return *self;
  }

  uintptr_t base() const { return base_; }

  std::optional<std::string> SymbolAt(uintptr_t address) {
    std::lock_guard lock(mu_);
    // A lookup walks the whole symbol table (milliseconds in a large module), and stacks repeat
    // the same few call sites: each address is looked up once.
    if (auto it = known_.find(address); it != known_.end()) return it->second;
    if (!opened_) Open();
    if (!module_) return std::nullopt;
    GElf_Off offset = 0;
    GElf_Sym sym{};
    const char* found = dwfl_module_addrinfo(module_, address, &offset, &sym, nullptr, nullptr, nullptr);
    std::optional<std::string> name;
    if (found && *found != '\0') name = std::string(found);
    if (known_.size() >= kMaxKnown) known_.clear();
    known_.emplace(address, name);
    return name;
  }

 private:
  OwnModule() {
    Dl_info info{};
    link_map* map = nullptr;
    if (::dladdr1(reinterpret_cast<void*>(&OwnModule::Get), &info, reinterpret_cast<void**>(&map),
                  RTLD_DL_LINKMAP) == 0 ||
        map == nullptr) {
      return;
    }
    base_ = reinterpret_cast<uintptr_t>(info.dli_fbase);
    bias_ = map->l_addr;
    path_ = map->l_name && *map->l_name ? map->l_name : SelfExecutable();
  }

  static std::string SelfExecutable() {
    char buf[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
  }

  void Open() {
    opened_ = true;
    if (path_.empty()) return;
    dwfl_ = dwfl_begin(&kCallbacks);
    if (!dwfl_) return;
    dwfl_report_begin(dwfl_);
    module_ = dwfl_report_elf(dwfl_, BaseName(path_).c_str(), path_.c_str(), -1, bias_, true);
    dwfl_report_end(dwfl_, nullptr, nullptr);
  }

  static constexpr size_t kMaxKnown = 4096;
  std::mutex mu_;
  std::unordered_map<uintptr_t, std::optional<std::string>> known_;
  uintptr_t base_ = 0;
  uintptr_t bias_ = 0;
  std::string path_;
  bool opened_ = false;
  Dwfl* dwfl_ = nullptr;
  Dwfl_Module* module_ = nullptr;
};

// "ns::Type::method" from a demangled name: no parameter list, qualifiers or return type.
std::string ShortName(std::string s) {
  for (std::string_view suffix : {" const", " volatile", " &&", " &", " noexcept"}) {
    while (s.ends_with(suffix)) s.erase(s.size() - suffix.size());
  }
  if (!s.empty() && s.back() == ')') {
    int depth = 0;
    for (size_t i = s.size(); i-- > 0;) {
      if (s[i] == ')') ++depth;
      else if (s[i] == '(' && --depth == 0) {
        s.resize(i);
        break;
      }
    }
  }
  int depth = 0;
  size_t start = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '<' || c == '(' || c == '[' || c == '{') ++depth;
    else if (c == '>' || c == ')' || c == ']' || c == '}') --depth;
    else if (c == ' ' && depth == 0) start = i + 1;
  }
  return s.substr(start);
}

std::string Demangled(const char* name) {
  int status = 0;
  char* out = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  std::string s = (status == 0 && out) ? out : name;
  std::free(out);
  return ShortName(std::move(s));
}

}  // namespace

std::optional<Frame> DescribeFrame(uintptr_t returnAddress) {
  if (returnAddress == 0) return std::nullopt;
  // The call instruction sits just before the return address.
  const uintptr_t call = returnAddress - 1;
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(call), &info) == 0 || info.dli_fbase == nullptr) return std::nullopt;
  Frame f;
  const auto base = reinterpret_cast<uintptr_t>(info.dli_fbase);
  f.own = base == OwnModule::Get().base();
  f.module = BaseName(info.dli_fname ? info.dli_fname : "?");
  f.offset = returnAddress - base;
  if (f.own) {
    if (auto name = OwnModule::Get().SymbolAt(call)) f.function = Demangled(name->c_str());
  } else if (info.dli_sname) {
    f.function = Demangled(info.dli_sname);
  }
  return f;
}

std::string Frame::Text() const {
  if (function.empty()) return fmt::format("{}:0x{:x}", module, offset);
  return fmt::format("{}() {}:0x{:x}", function, module, offset);
}

}  // namespace pc::errs
