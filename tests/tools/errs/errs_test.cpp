#include <dlfcn.h>

#include <gtest/gtest.h>

#include "pkg/sdkerrs/sdkerrs.h"
#include "tools/errs/errs.h"

namespace pc::errs {
namespace {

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
  EXPECT_EQ(more->Detail(), "a, x");
  EXPECT_EQ(more->Text(), "7 m a, x");
}

TEST(CodeError, WrapMsgAppendsDetailAndKeepsReceiver) {
  auto e = NewCodeError(10006, "Internal SDK error");
  auto wrapped = e->WrapMsg("init database ", {"dir", "/x"});
  auto code = AsCodeError(wrapped);
  ASSERT_TRUE(code);
  EXPECT_EQ(code->Detail(), "init database , dir=/x");
  EXPECT_EQ(e->Detail(), "");
  // Empty message and list leave the detail unchanged.
  EXPECT_EQ(AsCodeError(code->WrapMsg(""))->Detail(), "init database , dir=/x");
}

TEST(Chain, WrappedTwiceStillIsThePredefinedError) {
  Error e = WrapMsg(WrapMsg(sdkerrs::ErrNetwork(), "send"), "again", {"n", 2});
  auto code = AsCodeError(e);
  ASSERT_TRUE(code);
  EXPECT_EQ(code->Code(), 10000);
  EXPECT_TRUE(Is(e, sdkerrs::ErrNetwork()));
  EXPECT_FALSE(Is(e, sdkerrs::ErrArgs()));
  // A coded error made elsewhere with the same code also matches.
  EXPECT_TRUE(Is(NewCodeError(10000, "other"), sdkerrs::ErrNetwork()));
}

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
  EXPECT_TRUE(Is(WrapMsg(a, "ctx"), New("same")));
  EXPECT_FALSE(Is(a, New("other")));
  EXPECT_TRUE(Is(WrapMsg(Canceled(), "call"), Canceled()));
  EXPECT_EQ(Unwrap(WrapMsg(a, "ctx")), a);
}

TEST(Chain, WrapperText) {
  Error e = std::make_shared<ErrorWrapper>(New("inner"), "outer");
  EXPECT_EQ(e->Text(), "inner outer");
}

TEST(CodeRelation, AddAndIs) {
  CodeRelation r;
  Error err = r.Add({7});
  ASSERT_TRUE(err);
  auto plain = As<ErrorString>(err);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->Text(), "codes length must be greater than 2, codes=[7]");
  EXPECT_EQ(r.Add({1, 2, 3}), nullptr);
  EXPECT_TRUE(r.Is(1, 3));
  EXPECT_TRUE(r.Is(2, 3));
  EXPECT_FALSE(r.Is(3, 1));
  EXPECT_TRUE(r.Is(9, 9));
}

TEST(StackError, TextForm) {
  Error inner = New("boom");
  EXPECT_EQ(StackError(inner, {}).Text(), "boom");

  // Only run-time frames: nothing after the bar.
  void* libc_fn = dlsym(RTLD_DEFAULT, "printf");
  ASSERT_NE(libc_fn, nullptr);
  StackError runtime_only(inner, {reinterpret_cast<uintptr_t>(libc_fn) + 8});
  EXPECT_EQ(runtime_only.Text(), "Error: boom |");

  Error wrapped = WrapMsg(inner, "ctx");
  std::string text = wrapped->Text();
  EXPECT_TRUE(text.starts_with("Error: boom ctx |")) << text;
  EXPECT_NE(text.find(" -> "), std::string::npos) << text;
}

}  // namespace
}  // namespace pc::errs
