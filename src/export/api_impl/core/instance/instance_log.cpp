/*
 * Turns a log request of a core instance into one business log line. logWrite checks the level,
 * adds a stack where the kind asks for one, snapshots the account environment, finds a module,
 * picks level and form, and calls the biz writer. logWriteDeferred does the same for a message
 * made later, but sends the kinds that need a stack or an account decision back to logWrite. The
 * diagnostics functions flatten instance state into key and value pairs, build a format with
 * matching arguments from them, and also end in logWrite.
 */
#include "export/api_impl/core/instance/instance_log.h"

#include <atomic>
#include <map>
#include <optional>
#include <tuple>

#include "export/api_impl/core/instance/core_instance.h"
#include "tools/errs/errs.h"
#include "vylog/biz/biz.h"
#include "vylog/thread_lease.h"

namespace pc::api_impl::core {
namespace {

// The %s takes the stack text that logWrite adds as the last argument, so suffix and argument must
// be added together.
constexpr std::string_view kStackSuffix = "\n堆栈信息：\n%s";
constexpr std::string_view kErr2Warn = "err2warn- ";

// Null until SetManagerStateSource runs; the debug diagnostics then leave the manager state out.
// Atomic, since the install and a log line may come from different threads.
std::atomic<ManagerStateSource> g_managerState{nullptr};

// A kind not listed here gets no stack. EOrW also relies on being listed: its prefix is put into
// the copied format, which logWrite uses only for kinds with a stack.
bool WithStack(InstLogKind k) {
  switch (k) {
    case InstLogKind::E:
    case InstLogKind::F:
    case InstLogKind::DW:
    case InstLogKind::WW:
    case InstLogKind::EOrW:
    case InstLogKind::FOrW:
      return true;
    default:
      return false;
  }
}

// "void pc::a::B::c(int) const" → "a.B.c"
std::string DottedFunctionName(std::string_view fn) {
  // Cuts the parameter list and what follows it, such as "(int) const", because a blank in there
  // would move the start found below.
  if (auto paren = fn.find('('); paren != std::string_view::npos) fn = fn.substr(0, paren);
  // The return type ends at the last blank outside template brackets.
  int depth = 0;
  size_t start = 0;
  // For "std::map<int, long> pc::a::f" the blank at index 13 is at depth 1 and is passed over; the
  // one at 19 is at depth 0, so the name starts at 20. Without such a blank the start stays 0.
  for (size_t i = 0; i < fn.size(); ++i) {
    if (fn[i] == '<') ++depth;
    if (fn[i] == '>') --depth;
    if (fn[i] == ' ' && depth == 0) start = i + 1;
  }
  fn = fn.substr(start);
  if (fn.starts_with("pc::")) fn.remove_prefix(4);
  std::string out;
  for (size_t i = 0; i < fn.size(); ++i) {
    // The extra step skips the second colon of a pair. Blanks still left are inside template
    // brackets and are dropped.
    if (fn[i] == ':' && i + 1 < fn.size() && fn[i + 1] == ':') {
      out += '.';
      ++i;
    } else if (fn[i] != ' ') {
      out += fn[i];
    }
  }
  return out;
}

// "/a/b/c.cpp" gives "b/c.cpp": last is 4 and prev is 2. With fewer than two slashes the path
// comes back whole, and the test for 0 keeps last - 1 from wrapping around.
std::string LastDirAndFile(std::string_view path) {
  const auto last = path.rfind('/');
  if (last == std::string_view::npos || last == 0) return std::string(path);
  const auto prev = path.rfind('/', last - 1);
  return std::string(prev == std::string_view::npos ? path : path.substr(prev + 1));
}

// The most severe level a line of this kind can take: a line is skipped before anything is made
// only when not even that level is written.
biz::BizLevel MostSevereLevel(InstLogKind k) {
  using biz::BizLevel;
  // Must agree with the switch in logWrite: a level set too low here would drop lines that should
  // be written. E, EPlain and EOrW take the default. For T, D, I, W and R the result is the exact
  // level, which logWriteDeferred relies on.
  switch (k) {
    case InstLogKind::T: return BizLevel::Trace;
    case InstLogKind::D:
    case InstLogKind::DW: return BizLevel::Debug;
    case InstLogKind::I:
    case InstLogKind::R: return BizLevel::Info;
    case InstLogKind::W:
    case InstLogKind::WW: return BizLevel::Warn;
    case InstLogKind::F:
    case InstLogKind::FOrW: return BizLevel::Fatal;
    default: return BizLevel::Error;
  }
}

// The modules of the call sites a thread has logged from: the function and file names are the
// compiler's own static texts, so their addresses name the site.
struct SiteModules {
  // Compares the addresses, not the texts, so a lookup reads no characters. The same text at
  // another address only makes a second entry.
  std::map<std::tuple<const char*, const char*, uint_least32_t>, std::string> bySite;
};

// The module of a call site, made once per site and thread.
std::string_view CachedCallSiteModule(SiteModules& modules, const std::source_location& where);

}  // namespace

std::string callSiteModule(const std::source_location& where) {
  const std::string fn = DottedFunctionName(where.function_name());
  const std::string_view file = where.file_name();
  // Both parts are needed; with one of them empty the result is "" rather than half a name.
  if (fn.empty() || file.empty()) return {};
  return vylog::Sprintf("%s %s:%d", fn, LastDirAndFile(file), static_cast<int64_t>(where.line()));
}

namespace {

// The view points into the map. It stays good while `modules` lives, since std::map does not move
// its entries on insert and nothing here erases them.
std::string_view CachedCallSiteModule(SiteModules& modules, const std::source_location& where) {
  const auto site = std::make_tuple(where.function_name(), where.file_name(), where.line());
  auto it = modules.bySite.find(site);
  if (it == modules.bySite.end()) it = modules.bySite.emplace(site, callSiteModule(where)).first;
  return it->second;
}

}  // namespace

void logWrite(const CoreInstance* inst, InstLogKind kind, std::string_view tid, std::string_view module,
              const LogFormat& format, std::span<const vylog::FmtArg> args) {
  try {
    // Comes before the stack, the snapshot and the module, so a line that is switched off costs
    // little more than this check.
    if (!biz::Enabled(MostSevereLevel(kind))) return;
    // The format and the arguments are copied only for a line that adds to them.
    std::string fmt;
    std::vector<vylog::FmtArg> all;
    const bool withStack = WithStack(kind);
    if (withStack) {
      fmt.assign(format.text).append(kStackSuffix);
      all.assign(args.begin(), args.end());
      all.emplace_back(errs::StackText(errs::callers(1)));
    }
    std::optional<biz::LogAccountEnv> env;
    if (inst) env = inst->snapshotLogAccountEnv();
    const biz::LogAccountEnv* envPtr = env ? &*env : nullptr;
    std::string_view mod = module;
    // Declared outside the if so that the lease lasts until the line is written: `mod` may be a
    // view into the leased map.
    std::optional<vylog::ThreadLease<SiteModules, SiteModules>> modules;
    if (mod.empty()) mod = CachedCallSiteModule(*modules.emplace(), format.where);

    using biz::BizLevel;
    using biz::LineForm;
    BizLevel level = BizLevel::Info;
    LineForm form = LineForm::Simple;
    // False also when there is no instance, so EOrW and FOrW then become warnings.
    const bool hasAccount = env && !env->AccountId.empty();
    switch (kind) {
      case InstLogKind::T: level = BizLevel::Trace; break;
      case InstLogKind::D:
      case InstLogKind::DW: level = BizLevel::Debug; break;
      case InstLogKind::I: level = BizLevel::Info; break;
      case InstLogKind::W:
      case InstLogKind::WW: level = BizLevel::Warn; break;
      case InstLogKind::E:
      case InstLogKind::EPlain: level = BizLevel::Error, form = LineForm::Full; break;
      case InstLogKind::F: level = BizLevel::Fatal, form = LineForm::Full; break;
      case InstLogKind::R: level = BizLevel::Info, form = LineForm::Full; break;
      case InstLogKind::EOrW:
        if (hasAccount) {
          level = BizLevel::Error, form = LineForm::Full;
        } else {
          level = BizLevel::Warn;
          // "sync: %v" becomes "err2warn- sync: %v" before the stack suffix. The prefix holds no
          // verb, so the arguments keep their places.
          fmt.insert(0, kErr2Warn);
        }
        break;
      case InstLogKind::FOrW:
        if (hasAccount) {
          level = BizLevel::Fatal, form = LineForm::Full;
        } else {
          level = BizLevel::Warn;
        }
        break;
    }
    // These are views of `fmt` and `all`, or of the caller's own data; neither local may change
    // from here on.
    const std::string_view useFormat = withStack ? std::string_view(fmt) : format.text;
    const std::span<const vylog::FmtArg> useArgs = withStack ? std::span<const vylog::FmtArg>(all) : args;
    biz::bizLogWithAccountEnv(static_cast<int>(level), form, envPtr, "0", tid, mod, useFormat, useArgs);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "instance log failed: %s\n", e.what());
  }
}

void logWriteDeferred(const CoreInstance* inst, InstLogKind kind, std::string_view tid, std::string_view module,
                      biz::MessageMaker message) {
  // Calling an empty std::function would throw, so nothing is written for one.
  if (!message) return;
  try {
    switch (kind) {
      case InstLogKind::T:
      case InstLogKind::D:
      case InstLogKind::I:
      case InstLogKind::W:
      case InstLogKind::R: break;
      default: {
        // Lines with a stack or a form that depends on the account are made at the call.
        const std::string text = message();
        // The text goes in as an argument of "%s", so a percent sign in it is not read as a verb.
        const vylog::FmtArg arg(text);
        logWrite(inst, kind, tid, module, LogFormat("%s"), std::span<const vylog::FmtArg>(&arg, 1));
        return;
      }
    }
    const biz::BizLevel level = MostSevereLevel(kind);
    if (!biz::Enabled(level)) return;
    // Taken at the call, so the account is the one of this moment even though the message is made
    // later.
    std::optional<biz::LogAccountEnv> env;
    if (inst) env = inst->snapshotLogAccountEnv();
    const auto form = kind == InstLogKind::R ? biz::LineForm::Full : biz::LineForm::Simple;
    biz::bizLogDeferred(static_cast<int>(level), form, env ? &*env : nullptr, "0", tid, module, std::move(message));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "instance log failed: %s\n", e.what());
  }
}

// "open" with the pairs {"a", 1, "b"} gives "open a=%v" and {1}: at i = 2 the bound 3 < 3 fails
// and "b" is dropped. Message and keys become part of the format, so a verb in them would take a
// value meant for a later key.
std::pair<std::string, LogArgs> kvFieldsToLogFormat(std::string_view message, const LogArgs& pairs) {
  std::string fmt(message);
  LogArgs args;
  for (size_t i = 0; i + 1 < pairs.size(); i += 2) {
    const auto& key = pairs[i];
    fmt += ' ';
    if (key.kind() == vylog::FmtArg::Kind::Str) {
      fmt += key.s();
    } else {
      fmt += vylog::SprintfArgs("%v", std::span<const vylog::FmtArg>(&key, 1));
    }
    fmt += "=%v";
    args.push_back(pairs[i + 1]);
  }
  return {std::move(fmt), std::move(args)};
}

// The result must stay an even list of key, value, key, value, or kvFieldsToLogFormat would pair
// the entries wrongly. Without an instance the manager state is not reported.
LogArgs coreInstanceDiagFields(const CoreInstance* inst, std::string_view operationId, std::string_view mgrState) {
  if (!inst) return {"operationID", std::string(operationId), "coreInst", "nil"};
  std::string ctxPtr = "nil";
  if (inst->userCtx) ctxPtr = vylog::Sprintf("0x%x", reinterpret_cast<uintptr_t>(inst->userCtx.get()));
  std::string dbPath, accountID;
  bool loggedIn = false, inited = false;
  {
    // Held only for the four copies. The instance methods below run after its release, as methods
    // such as getConnStatus lock mu themselves; the values may thus stem from slightly different
    // moments.
    std::shared_lock lock(inst->mu);
    dbPath = inst->dbPath;
    accountID = inst->accountID;
    loggedIn = inst->loggedIn;
    inited = inst->ombrixInited;
  }
  const std::string loginUser = inst->userCtx ? inst->userCtx->LoginUserID() : std::string();
  const auto status = static_cast<int32_t>(inst->getOmbrixLoginStatus(operationId));
  LogArgs out{"operationID", std::string(operationId), "userCtxPtr", ctxPtr, "dbPath", dbPath,
              "accountID", accountID, "loginUserID", loginUser, "loggedIn", loggedIn,
              "ombrixInited", inited, "ombrixLoginStatus", status,
              "isSessionActive", inst->isSessionActive(operationId)};
  if (!mgrState.empty()) {
    out.emplace_back("coreMgrState");
    out.emplace_back(std::string(mgrState));
  }
  return out;
}

void logCoreInstanceDiagWithMgr(std::string_view message, const CoreInstance* inst, std::string_view operationId,
                                std::string_view mgrState, const LogArgs& extra) {
  LogArgs pairs = coreInstanceDiagFields(inst, operationId, mgrState);
  // Added last, so an odd number of extra entries loses only its own final key.
  pairs.insert(pairs.end(), extra.begin(), extra.end());
  auto [fmt, args] = kvFieldsToLogFormat(message, pairs);
  // LogFormat keeps only a view of `fmt`, which outlives the call. With the empty module the line
  // names this function as its site, not the caller.
  logWrite(inst, InstLogKind::I, operationId, "", LogFormat(fmt), std::span<const vylog::FmtArg>(args));
}

void logCoreInstanceDiagDebug(std::string_view message, const CoreInstance* inst, std::string_view operationId,
                              const LogArgs& extra) {
  // Loaded once, so the pointer tested is the pointer called, even if another source is stored
  // meanwhile.
  auto source = g_managerState.load();
  const std::string state = source ? source() : std::string();
  LogArgs pairs = coreInstanceDiagFields(inst, operationId, state);
  pairs.insert(pairs.end(), extra.begin(), extra.end());
  auto [fmt, args] = kvFieldsToLogFormat(message, pairs);
  logWrite(inst, InstLogKind::D, operationId, "", LogFormat(fmt), std::span<const vylog::FmtArg>(args));
}

void SetManagerStateSource(ManagerStateSource source) { g_managerState.store(source); }

}  // namespace pc::api_impl::core
