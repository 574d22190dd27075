/*
 * Checks the error library: how messages and key/value lists become text, how coded and plain
 * errors are matched through layers of wrapping, and how stack frames are listed. Wrapping returns
 * a new error around the old one, and the matching tests look through such wrappers to the error
 * inside. The stack tests compare real addresses from this program and from libc, so they depend
 * on Linux, on dynamic linking and on the program keeping its symbol table.
 */
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <thread>

#include "pkg/sdkerrs/sdkerrs.h"
#include "tools/errs/errs.h"

namespace pc::errs {
namespace {

// The list is read as key, value, key, value. A last key without a value prints as MISSING, and
// the ", " separator is dropped when the message is empty. Values may be of mixed types, and an
// error prints as its text.
TEST(ToString, Table) {
  struct Case {
    std::string msg;
    KV list;
    std::string want;
  } cases[] = {
      {"", {}, ""},
      {"m", {}, "m"},
      {"m", {"key1", "value1", "key2", 2}, "m, key1=value1, key2=2"},
      {"", {"k"}, "k=MISSING"},
      {"m", {"k"}, "m, k=MISSING"},
      {"m", {5, true, "e", Error(New("boom"))}, "m, 5=true, e=boom"},
  };
  for (auto& c : cases) EXPECT_EQ(toString(c.msg, c.list), c.want) << c.msg;
}

TEST(CodeError, TextAndDetail) {
  EXPECT_EQ(ErrRecordNotFound()->Text(), "1004 RecordNotFoundError");
  EXPECT_EQ(sdkerrs::ErrArgs()->Text(), "10002 Invalid input arguments");

  auto base = NewCodeError(7, "m")->WithDetail("a");
  auto more = base->WithDetail("x");
  EXPECT_EQ(base->Detail(), "a");  // receiver unchanged
  // Details accumulate from left to right, joined by ", ": "a" and then "x" give "a, x", which the
  // full text puts after code and message.
  EXPECT_EQ(more->Detail(), "a, x");
  EXPECT_EQ(more->Text(), "7 m a, x");
}

TEST(CodeError, WrapMsgAppendsDetailAndKeepsReceiver) {
  auto e = NewCodeError(10006, "Internal SDK error");
  auto wrapped = e->WrapMsg("init database ", {"dir", "/x"});
  auto code = AsCodeError(wrapped);
  ASSERT_TRUE(code);
  // The space before the comma comes from the message itself: it is kept untrimmed and ", dir=/x"
  // is appended.
  EXPECT_EQ(code->Detail(), "init database , dir=/x");
  EXPECT_EQ(e->Detail(), "");
  // Empty message and list leave the detail unchanged.
  EXPECT_EQ(AsCodeError(code->WrapMsg(""))->Detail(), "init database , dir=/x");
}

TEST(Chain, WrappedTwiceStillIsThePredefinedError) {
  // Two layers, the outer with a key/value pair, so finding the code requires going through more
  // than one wrapper.
  Error e = WrapMsg(WrapMsg(sdkerrs::ErrNetwork(), "send"), "again", {"n", 2});
  auto code = AsCodeError(e);
  ASSERT_TRUE(code);
  EXPECT_EQ(code->Code(), 10000);
  EXPECT_TRUE(Is(e, sdkerrs::ErrNetwork()));
  EXPECT_FALSE(Is(e, sdkerrs::ErrArgs()));
  // A coded error made elsewhere with the same code also matches.
  EXPECT_TRUE(Is(NewCodeError(10000, "other"), sdkerrs::ErrNetwork()));
}

// A null error means "no error": wrapping it stays null, so a result can be wrapped without
// testing it first. Null matches only null.
TEST(Chain, MissingErrors) {
  EXPECT_EQ(WrapMsg(nullptr, "x"), nullptr);
  EXPECT_EQ(Wrap(nullptr), nullptr);
  EXPECT_TRUE(Is(nullptr, nullptr));
  EXPECT_FALSE(Is(New("a"), nullptr));
  EXPECT_FALSE(Is(nullptr, New("a")));
  EXPECT_EQ(Unwrap(nullptr), nullptr);
}

TEST(Chain, PlainErrorsCompareByText) {
  Error a = New("same");
  // The two "same" errors are separate objects, so the match has to come from their text.
  EXPECT_TRUE(Is(WrapMsg(a, "ctx"), New("same")));
  EXPECT_FALSE(Is(a, New("other")));
  EXPECT_TRUE(Is(WrapMsg(Canceled(), "call"), Canceled()));
  // Compares pointers: unwrapping returns the very object that was wrapped, not an equal copy.
  EXPECT_EQ(Unwrap(WrapMsg(a, "ctx")), a);
}

TEST(Chain, WrapperText) {
  Error e = std::make_shared<ErrorWrapper>(New("inner"), "outer");
  EXPECT_EQ(e->Text(), "inner outer");
}

TEST(CodeRelation, AddAndIs) {
  CodeRelation r;
  // A single code has nothing to relate to, so it is rejected with a plain, uncoded error.
  Error err = r.Add({7});
  ASSERT_TRUE(err);
  auto plain = As<ErrorString>(err);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->Text(), "codes length must be greater than 2, codes=[7]");
  EXPECT_EQ(r.Add({1, 2, 3}), nullptr);
  // The relation has a direction: after adding {1, 2, 3}, 1 and 2 both count as 3, but 3 does not
  // count as 1. A code always matches itself, even one never added, such as 9.
  EXPECT_TRUE(r.Is(1, 3));
  EXPECT_TRUE(r.Is(2, 3));
  EXPECT_FALSE(r.Is(3, 1));
  EXPECT_TRUE(r.Is(9, 9));
}

TEST(StackError, TextForm) {
  Error inner = New("boom");
  // Without frames the text is that of the inner error, with neither the "Error: " prefix nor the
  // bar.
  EXPECT_EQ(StackError(inner, {}).Text(), "boom");

  // Only run-time frames: nothing after the bar.
  void* libc_fn = dlsym(RTLD_DEFAULT, "printf");
  ASSERT_NE(libc_fn, nullptr);
  // Eight bytes past the start is an address inside the function, as a return address on a real
  // stack would be.
  StackError runtime_only(inner, {reinterpret_cast<uintptr_t>(libc_fn) + 8});
  EXPECT_EQ(runtime_only.Text(), "Error: boom |");

  Error wrapped = WrapMsg(inner, "ctx");
  std::string text = wrapped->Text();
  EXPECT_TRUE(text.starts_with("Error: boom ctx |")) << text;
  EXPECT_NE(text.find(" -> "), std::string::npos) << text;
}

// Must stay a real frame under this exact name: inlining would remove it from the stack, and the
// test below expects the name as text.
__attribute__((noinline)) Error RaiseForStackTest() {
  Error err = NewWrapped("raised");
  asm volatile("" ::: "memory");  // keeps this frame: no tail call
  return err;
}

// The kernel's link to the running binary gives the same file name the frames are labelled with,
// whatever the build calls the program.
std::string SelfModule() { return std::filesystem::read_symlink("/proc/self/exe").filename().string(); }

// Every group names a frame of this program by offset: no absolute address, no other module.
void ExpectOwnFramesOnly(const std::string& text) {
  // One group is " -> ", an optional "name() ", then module and hex offset: " -> f() prog:0x1a2b"
  // and " -> prog:0x1a2b" both capture "prog". The lookahead stops a name from running into the
  // next group.
  static const std::regex group(R"( -> (?:(?:(?! -> ).)*?\(\) )?([^ :()]+):0x[0-9a-f]+)");
  const std::string module = SelfModule();
  size_t groups = 0;
  std::string rest = text.substr(text.find(" |") + 2);
  for (std::sregex_iterator it(rest.begin(), rest.end(), group), end; it != end; ++it, ++groups) {
    EXPECT_EQ((*it)[1].str(), module) << text;
  }
  // Without this, a text with no frames at all would pass the loop.
  EXPECT_GT(groups, 0u) << text;
  // Removing every group must leave nothing, so a bare address or any other format shows up as
  // remaining text.
  EXPECT_EQ(std::regex_replace(rest, group, ""), "") << "text outside the frame groups: " << text;
}

TEST(StackError, NamesTheRaisingFunctionFromTheSymbolTable) {
  const std::string text = RaiseForStackTest()->Text();
  // The function sits in an unnamed namespace and so is not exported; its name can be found only
  // in the full symbol table, and a stripped binary would fail here.
  EXPECT_TRUE(text.starts_with("Error: raised | -> pc::errs::(anonymous namespace)::RaiseForStackTest() " +
                               SelfModule() + ":0x"))
      << text;
  ExpectOwnFramesOnly(text);
}

TEST(StackError, EndsAtTheFirstFrameOutsideOwnCode) {
  std::string text;
  // A new thread has run-time code directly below the lambda instead of main. The join comes
  // before the text is read, so the two threads never use it at once.
  std::thread([&] { text = RaiseForStackTest()->Text(); }).join();
  // The thread's start lies in the run-time: the list ends before it.
  ExpectOwnFramesOnly(text);
  EXPECT_EQ(text.find("libstdc++"), std::string::npos) << text;
  EXPECT_EQ(text.find("libc"), std::string::npos) << text;
}

TEST(DescribeFrame, OtherModulesByOffsetAndDynamicName) {
  void* libc_fn = dlsym(RTLD_DEFAULT, "printf");
  ASSERT_NE(libc_fn, nullptr);
  auto frame = DescribeFrame(reinterpret_cast<uintptr_t>(libc_fn) + 8);
  ASSERT_TRUE(frame);
  EXPECT_FALSE(frame->own);
  EXPECT_TRUE(frame->module.starts_with("libc.so")) << frame->module;
  EXPECT_FALSE(frame->function.empty());  // by its exported name (an alias of printf may stand first)
  Dl_info info{};
  ASSERT_NE(dladdr(libc_fn, &info), 0);
  // The offset counts from the module's load base: a function at base + 0x500 looked up 8 bytes in
  // gives 0x508, whatever address the library was loaded at.
  EXPECT_EQ(frame->offset, reinterpret_cast<uintptr_t>(libc_fn) + 8 - reinterpret_cast<uintptr_t>(info.dli_fbase));
  // Addresses that lie in no loaded module give an empty result, not a frame with blank fields.
  EXPECT_FALSE(DescribeFrame(0));
  EXPECT_FALSE(DescribeFrame(8));
}

}  // namespace
}  // namespace pc::errs
