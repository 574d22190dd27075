// Errors as values: coded errors, plain errors, wrappers and stack decorations forming chains.
// An Error is a shared pointer to an immutable link; a null Error means "no error".
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace pc::errs {

class ErrorBase;
using Error = std::shared_ptr<const ErrorBase>;

// One printable value of a key/value list ("%v" form): texts unchanged, numbers in decimal,
// true/false, an error by its text, a missing value as "<nil>".
class Arg {
 public:
  Arg(std::string_view s) : text_(s) {}
  Arg(const char* s) : text_(s ? s : "<nil>") {}
  Arg(const std::string& s) : text_(s) {}
  Arg(bool b) : text_(b ? "true" : "false") {}
  Arg(std::nullptr_t) : text_("<nil>") {}
  Arg(const Error& e);
  template <class E>
    requires std::is_base_of_v<ErrorBase, E>
  Arg(const std::shared_ptr<const E>& e) : Arg(Error(e)) {}
  template <class T>
    requires std::is_arithmetic_v<T>
  Arg(T v) : text_(NumberText(v)) {}
  Arg(const std::vector<std::string>& v);
  template <class T>
    requires std::is_arithmetic_v<T>
  Arg(const std::vector<T>& v) {
    text_ = "[";
    for (size_t i = 0; i < v.size(); ++i) text_ += (i ? " " : "") + NumberText(v[i]);
    text_ += "]";
  }
  const std::string& text() const { return text_; }

 private:
  template <class T>
  static std::string NumberText(T v) {
    if constexpr (std::is_floating_point_v<T>) return FloatText(static_cast<double>(v));
    else return std::to_string(v);
  }
  static std::string FloatText(double v);
  std::string text_;
};
using KV = std::vector<Arg>;

// "message, k1=v1, k2=v2"; a key without a value gets "MISSING".
std::string toString(std::string_view message, const KV& list);

class ErrorBase : public std::enable_shared_from_this<ErrorBase> {
 public:
  virtual ~ErrorBase() = default;
  virtual std::string Text() const = 0;
  virtual Error Unwrap() const { return nullptr; }
  // The link's own answer to the "is" question for `target` (beyond identity).
  virtual bool IsTarget(const Error& target) const { (void)target; return false; }
  Error self() const { return shared_from_this(); }
};

// Text of an error; "" for no error.
inline std::string Text(const Error& e) { return e ? e->Text() : std::string(); }

// The innermost error reached by following Unwrap links.
Error Unwrap(Error err);

// The "is" question: true at the first link that is `target` or whose IsTarget accepts it.
// Two missing errors are equal; a missing one equals nothing else.
bool Is(const Error& err, const Error& target);

// The "as" question: the first link of kind T, walking from the outermost link inwards.
template <class T>
std::shared_ptr<const T> As(Error err) {
  for (; err; err = err->Unwrap()) {
    if (auto t = std::dynamic_pointer_cast<const T>(err)) return t;
  }
  return nullptr;
}

// ---- stack capture -------------------------------------------------------------------------

using Stack = std::vector<uintptr_t>;
inline constexpr int kMaxStackFrames = 32;

// Up to 32 return addresses of the caller's stack; `skip` more frames are left out beyond the
// capture machinery itself.
Stack callers(int skip = 0);

// One return address: the module holding it, the offset from the module's load address, and the
// function when a symbol table names it (for this code's own module, its full symbol table).
struct Frame {
  std::string module;    // file name without directories
  uintptr_t offset = 0;
  std::string function;  // qualified name without parameters; empty when unknown
  bool own = false;      // in the module this code is part of
  // "function() module:0x<offset>", or "module:0x<offset>" without a function.
  std::string Text() const;
};
// Nothing when no loaded module holds the address.
std::optional<Frame> DescribeFrame(uintptr_t returnAddress);

// The stack as " -> function() module:0x<offset>" groups (" -> module:0x<offset>" where no
// symbol names the function), ending at the first frame outside this code's own module: the
// frames of the run-time or of a host that called in are not printed.
std::string StackText(const Stack& stack);

class StackError final : public ErrorBase {
 public:
  StackError(Error err, Stack stack) : err_(std::move(err)), stack_(std::move(stack)) {}
  std::string Text() const override;
  Error Unwrap() const override { return err_; }
  Error Cause() const { return err_; }
  const Stack& stack() const { return stack_; }

 private:
  Error err_;
  Stack stack_;
};

// Decorates `err` with the stack of the function that called WithStack, leaving out `skip` more
// frames (1: the helper that called WithStack for its own caller). No error stays no error.
Error WithStack(Error err, int skip = 0);

// ---- plain errors --------------------------------------------------------------------------

class ErrorString final : public ErrorBase {
 public:
  explicit ErrorString(std::string s) : s_(std::move(s)) {}
  std::string Text() const override { return s_; }
  bool IsTarget(const Error& target) const override;

 private:
  std::string s_;
};

class ErrorWrapper final : public ErrorBase {
 public:
  ErrorWrapper(Error inner, std::string s) : inner_(std::move(inner)), s_(std::move(s)) {}
  std::string Text() const override;
  Error Unwrap() const override { return inner_; }
  bool IsTarget(const Error& target) const override;
  const std::string& message() const { return s_; }

 private:
  Error inner_;
  std::string s_;
};

// A plain error whose text is toString(message, list).
Error New(std::string_view message, const KV& list = {});
// The plain error decorated with the caller's stack.
Error NewWrapped(std::string_view message, const KV& list = {});

// Package WrapMsg: no error stays no error; otherwise a wrapper adding toString(message, list),
// decorated with the caller's stack.
Error WrapMsg(const Error& err, std::string_view message, const KV& list = {});
// Decorates with the caller's stack.
Error Wrap(const Error& err);

// ---- coded errors --------------------------------------------------------------------------

class CodeError final : public ErrorBase {
 public:
  CodeError(int64_t code, std::string msg, std::string detail = {})
      : code_(code), msg_(std::move(msg)), detail_(std::move(detail)) {}

  int64_t Code() const { return code_; }
  const std::string& Msg() const { return msg_; }
  const std::string& Detail() const { return detail_; }

  std::string Text() const override;
  bool IsTarget(const Error& target) const override;

  std::shared_ptr<const CodeError> WithDetail(std::string_view text) const;
  Error Wrap() const;
  Error WrapMsg(std::string_view message, const KV& list = {}) const;

 private:
  int64_t code_;
  std::string msg_;
  std::string detail_;
};
using CodeErrorPtr = std::shared_ptr<const CodeError>;

inline CodeErrorPtr NewCodeError(int64_t code, std::string msg) {
  return std::make_shared<const CodeError>(code, std::move(msg));
}
// The first coded error of the chain, or null.
inline CodeErrorPtr AsCodeError(const Error& err) { return As<CodeError>(err); }

// Predefined coded errors of the library (shared, immutable).
const CodeErrorPtr& ErrArgs();            // 1001 "ArgsError"
const CodeErrorPtr& ErrInternalServer();  // 500 "ServerInternalError"
const CodeErrorPtr& ErrRecordNotFound();  // 1004 "RecordNotFoundError"

// ---- code relation -------------------------------------------------------------------------

// Parent code → child codes. Process-wide; every Add must complete before any Is runs.
class CodeRelation {
 public:
  Error Add(const std::vector<int64_t>& codes);
  bool Is(int64_t parent, int64_t child) const;

 private:
  std::vector<std::pair<int64_t, std::vector<int64_t>>> m_;
};
CodeRelation& DefaultCodeRelation();

// ---- cancellation and deadlines ------------------------------------------------------------

// The errors a cancelled task or a passed deadline reports (matched with Is).
const Error& Canceled();          // "context canceled"
const Error& DeadlineExceeded();  // "context deadline exceeded"

}  // namespace pc::errs
