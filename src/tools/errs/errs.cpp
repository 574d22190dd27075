/*
 * Builds, prints and compares chains of immutable error links. The wrapping functions pass a link
 * to WithStack, which puts a StackError around it, and printing then recurses from the outermost
 * link inwards. Is walks the chain of the error and asks each link's IsTarget, which looks into
 * the target's chain in turn, so errors made separately can still match by text or by code. Codes
 * that differ are looked up in one process-wide relation.
 */
#include "tools/errs/errs.h"
#include "tools/errs/text_without_stacks.h"

#include <algorithm>

#include <fmt/format.h>

namespace pc::errs {

Arg::Arg(const Error& e) : text_(e ? e->Text() : "<nil>") {}

Arg::Arg(const std::vector<std::string>& v) {
  text_ = "[";
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) text_ += ' ';
    text_ += v[i];
  }
  text_ += "]";
}

// Prints the shortest decimal that reads back as the same double. A float is widened before it
// gets here, so 0.1f shows as 0.10000000149011612, while the double 0.1 shows as 0.1.
std::string Arg::FloatText(double v) { return fmt::format("{}", v); }

std::string toString(std::string_view message, const KV& list) {
  std::string out(message);
  if (list.empty()) return out;
  for (size_t i = 0; i < list.size(); i += 2) {
    // An empty message adds no leading comma: "" with {"a", 1} gives "a=1".
    if (!out.empty()) out += ", ";
    out += list[i].text();
    out += '=';
    out += i + 1 < list.size() ? list[i + 1].text() : std::string("MISSING");
  }
  return out;
}

// Stops at the last link that is not null, so the result is null only when the input was.
Error Unwrap(Error err) {
  while (err) {
    Error inner = err->Unwrap();
    if (!inner) break;
    err = std::move(inner);
  }
  return err;
}

bool Is(const Error& err, const Error& target) {
  if (!err || !target) return err == target;
  for (Error link = err; link; link = link->Unwrap()) {
    if (link == target || link->IsTarget(target)) return true;
  }
  return false;
}

// The capture skips a fixed number of frames, so the helpers that capture keep their own frame:
// never inlined, and no tail call out of them (the empty statement after the call).
#define PC_ERRS_KEEP_FRAME asm volatile("" ::: "memory")

// Frames 0 and 1 are callers and this function. When NewWrapped passes skip 1, its own frame 2 is
// dropped as well and the stack starts at frame 3, the code that called NewWrapped.
__attribute__((noinline)) Error WithStack(Error err, int skip) {
  if (!err) return nullptr;
  Error out = std::make_shared<const StackError>(std::move(err), callers(skip));
  PC_ERRS_KEEP_FRAME;
  return out;
}

std::string StackError::Text() const {
  std::string inner = errs::Text(err_);
  if (stack_.empty()) return inner;
  return "Error: " + inner + " |" + StackText(stack_);
}

// Equality is by text, so two errors made apart with the same message match, even when the
// target's one sits under wrappers or stacks.
bool ErrorString::IsTarget(const Error& target) const {
  for (Error link = target; link; link = link->Unwrap()) {
    if (auto s = std::dynamic_pointer_cast<const ErrorString>(link); s && s->s_ == s_) return true;
  }
  return false;
}

// The inner text comes first: "read failed" wrapped with "load config" prints "read failed load
// config".
std::string ErrorWrapper::Text() const { return errs::Text(inner_) + " " + s_; }

std::string TextWithoutStacks(const Error& err) {
  if (!err) return {};
  if (auto stacked = std::dynamic_pointer_cast<const StackError>(err)) return TextWithoutStacks(stacked->Cause());
  // Wrappers are taken apart here because their own Text would print the stacks of the links
  // inside them.
  if (auto wrapper = std::dynamic_pointer_cast<const ErrorWrapper>(err)) {
    return TextWithoutStacks(wrapper->Unwrap()) + " " + wrapper->message();
  }
  return err->Text();
}

bool ErrorWrapper::IsTarget(const Error& target) const {
  for (Error link = target; link; link = link->Unwrap()) {
    if (auto w = std::dynamic_pointer_cast<const ErrorWrapper>(link); w && w->s_ == s_) return true;
  }
  return false;
}

Error New(std::string_view message, const KV& list) {
  return std::make_shared<const ErrorString>(toString(message, list));
}

__attribute__((noinline)) Error NewWrapped(std::string_view message, const KV& list) {
  Error out = WithStack(New(message, list), 1);
  PC_ERRS_KEEP_FRAME;
  return out;
}

__attribute__((noinline)) Error WrapMsg(const Error& err, std::string_view message, const KV& list) {
  // The check must come before the wrapper is built: WithStack would see a wrapper that is not
  // null and turn "no error" into an error.
  if (!err) return nullptr;
  Error out = WithStack(std::make_shared<const ErrorWrapper>(err, toString(message, list)), 1);
  PC_ERRS_KEEP_FRAME;
  return out;
}

__attribute__((noinline)) Error Wrap(const Error& err) {
  Error out = WithStack(err, 1);
  PC_ERRS_KEEP_FRAME;
  return out;
}

std::string CodeError::Text() const {
  std::string out = std::to_string(code_) + " " + msg_;
  if (!detail_.empty()) out += " " + detail_;
  return out;
}

// Only the target's innermost link is compared, which is enough because a CodeError wraps nothing.
// Message and detail play no part. The relation is directional: this error's code is the parent
// and the target's code the child.
bool CodeError::IsTarget(const Error& target) const {
  auto inner = std::dynamic_pointer_cast<const CodeError>(errs::Unwrap(target));
  if (!inner) return false;
  if (inner->Code() == code_) return true;
  return DefaultCodeRelation().Is(code_, inner->Code());
}

// Returns a new object, so adding detail to a shared sentinel leaves the sentinel unchanged.
// Detail "a" with text "b" becomes "a, b".
std::shared_ptr<const CodeError> CodeError::WithDetail(std::string_view text) const {
  std::string detail = detail_.empty() ? std::string(text) : detail_ + ", " + std::string(text);
  return std::make_shared<const CodeError>(code_, msg_, std::move(detail));
}

__attribute__((noinline)) Error CodeError::Wrap() const {
  // self() needs this object to be owned by a shared_ptr; on a CodeError living on the stack it
  // throws std::bad_weak_ptr.
  Error out = WithStack(self(), 1);
  PC_ERRS_KEEP_FRAME;
  return out;
}

__attribute__((noinline)) Error CodeError::WrapMsg(std::string_view message, const KV& list) const {
  std::string extra = toString(message, list);
  std::string detail = detail_;
  if (!extra.empty()) detail = detail.empty() ? extra : detail + ", " + extra;
  Error out = WithStack(std::make_shared<const CodeError>(code_, msg_, std::move(detail)), 1);
  PC_ERRS_KEEP_FRAME;
  return out;
}

// Sentinels are never destroyed: tasks still running while the process exits compare against them.
const CodeErrorPtr& ErrArgs() {
  static const auto* e = new CodeErrorPtr(NewCodeError(1001, "ArgsError"));
  return *e;
}
const CodeErrorPtr& ErrInternalServer() {
  static const auto* e = new CodeErrorPtr(NewCodeError(500, "ServerInternalError"));
  return *e;
}
const CodeErrorPtr& ErrRecordNotFound() {
  static const auto* e = new CodeErrorPtr(NewCodeError(1004, "RecordNotFoundError"));
  return *e;
}

Error CodeRelation::Add(const std::vector<int64_t>& codes) {
  if (codes.size() < 2) {
    return NewWrapped("codes length must be greater than 2", {"codes", Arg(codes)});
  }
  // Each code becomes a parent of all codes after it: {1, 2, 3} records 1 → 2, 3 and 2 → 3.
  // Repeated calls append to the existing entry.
  for (size_t i = 0; i + 1 < codes.size(); ++i) {
    auto it = std::find_if(m_.begin(), m_.end(), [&](auto& p) { return p.first == codes[i]; });
    if (it == m_.end()) it = m_.insert(m_.end(), {codes[i], {}});
    it->second.insert(it->second.end(), codes.begin() + static_cast<std::ptrdiff_t>(i) + 1, codes.end());
  }
  return nullptr;
}

bool CodeRelation::Is(int64_t parent, int64_t child) const {
  if (parent == child) return true;
  for (auto& [p, children] : m_) {
    // Add keeps one entry per parent, so the first hit decides. Links are not followed further:
    // after separate Adds of {1, 2} and {2, 3}, Is(1, 3) is false.
    if (p == parent) return std::find(children.begin(), children.end(), child) != children.end();
  }
  return false;
}

CodeRelation& DefaultCodeRelation() {
  static auto* r = new CodeRelation();  // never destroyed: errors are compared until the process ends
  return *r;
}

// Never destroyed: a task still running while the process exits (the log shipper's start-up, a
// request being cancelled) may make or drop these after static destructors have run.
const Error& Canceled() {
  static const Error* e = new Error(std::make_shared<const ErrorString>("context canceled"));
  return *e;
}
const Error& DeadlineExceeded() {
  static const Error* e = new Error(std::make_shared<const ErrorString>("context deadline exceeded"));
  return *e;
}

}  // namespace pc::errs
