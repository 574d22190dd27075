// A binary decode of outside input with a bound on what its lists may take: elements that cost two
// bytes on the wire and hundreds in memory are refused before they are made.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>

#include "protocol/runtime/codec.h"
#include "protocol/sdkws/sdkws.h"

namespace pc::protocol {
namespace {

// `count` copies of an empty element of field `field`: its tag and a zero length, two or three bytes.
std::string EmptyElements(int field, size_t count) {
  std::string tag;
  for (uint32_t v = static_cast<uint32_t>(field << 3) | 2; ; v >>= 7) {
    if (v < 0x80) {
      tag.push_back(static_cast<char>(v));
      break;
    }
    tag.push_back(static_cast<char>((v & 0x7F) | 0x80));
  }
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    out += tag;
    out.push_back('\0');
  }
  return out;
}

TEST(DecodeBound, ListsAreChargedBeforeTheirElementsAreMade) {
  constexpr size_t kCount = 10'000;
  const struct {
    const char* name;
    int field;
    size_t perElement;  // what each element is charged
  } cases[] = {
      {"records of a list", 1, sizeof(sdkws::MsgData)},
      {"texts of a list", 21, sizeof(std::string)},
      {"entries of a map", 19, sizeof(std::pair<const std::string, bool>) + 32},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string wire = EmptyElements(c.field, kCount);
    const size_t needed = kCount * c.perElement;
    auto decode = [&](size_t bound) -> errs::Error {
      if (c.field == 1) {
        sdkws::PullMsgs pulled;
        return Unmarshal(wire, pulled, {.listBytes = bound});
      }
      sdkws::MsgData msg;
      return Unmarshal(wire, msg, {.listBytes = bound});
    };
    EXPECT_EQ(decode(needed), nullptr);
    const errs::Error refused = decode(needed - 1);
    ASSERT_NE(refused, nullptr);
    EXPECT_TRUE(errs::Is(refused, ErrListBoundExceeded())) << errs::Text(refused);
    // Without a bound the same input decodes whole.
    EXPECT_EQ(decode(SIZE_MAX), nullptr);
  }
}

TEST(DecodeBound, NestedListsShareOneBoundAndOtherFailuresStayTheirOwn) {
  // Two conversations of 600 empty records each: either fits alone, both do not.
  sdkws::PushMessages push;
  for (const char* key : {"a", "b"}) push.Msgs[key].Msgs.emplace(600);
  const auto wire = Marshal(push);
  ASSERT_TRUE(wire);
  const size_t one = 600 * sizeof(sdkws::MsgData) + sizeof(std::pair<const std::string, sdkws::PullMsgs>) + 32;
  sdkws::PushMessages out;
  EXPECT_TRUE(errs::Is(Unmarshal(*wire, out, {.listBytes = one + 64}), ErrListBoundExceeded()));
  ASSERT_EQ(Unmarshal(*wire, out, {.listBytes = 2 * one}), nullptr);
  EXPECT_EQ(out.Msgs["b"].GetMsgs().size(), 600u);

  const errs::Error cut = Unmarshal(wire->substr(0, wire->size() - 1), out, {.listBytes = 2 * one});
  ASSERT_NE(cut, nullptr);
  EXPECT_FALSE(errs::Is(cut, ErrListBoundExceeded())) << errs::Text(cut);
}

}  // namespace
}  // namespace pc::protocol
