// Which console routes need a space (read from the path alone) and which params become a body.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "export/api_impl/admin_impl/admin_call.h"
#include "export/api_impl/core/admin_calls.h"

namespace pc::api_impl::admin_impl {
namespace {

using nlohmann::json;

TEST(AdminCallRules, ASpaceRouteIsReadFromThePathBeforeAnyQuery) {
  struct Case {
    const char* path;
    bool space;
  };
  // The segment may follow a version prefix, as in /v2, but it does not count after the question
  // mark, and its closing slash keeps /admin/spaces/ out.
  const Case cases[] = {
      {"/admin/space/me/detail", true},
      {"/admin/node/me/detail", false},
      {"/admin/node/x?next=/admin/space/", false},
      {"/v2/admin/space/list?x=1", true},
      {"/admin/spaces/list", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isAdminSpaceRoute(c.path), c.space) << c.path;
  // Every row of the table agrees with its prefix.
  for (const auto& row : core::adminRouteTable()) {
    EXPECT_EQ(isAdminSpaceRoute(row.path), row.path.starts_with("/admin/space/")) << row.name;
  }
  // Pins the size of the table, so adding or removing a route means changing this number too.
  EXPECT_EQ(core::adminRouteTable().size(), 153u);

  // A space counts as missing when it is absent, null, blank or not text; the number 1 is not
  // converted.
  const json bad[] = {json::object(), json{{"spaceId", 1}}, json{{"spaceId", " \t"}}, json{{"spaceId", nullptr}}};
  for (const auto& params : bad) EXPECT_TRUE(adminSpaceCallMissingSpace("/admin/space/a", params)) << params;
  EXPECT_FALSE(adminSpaceCallMissingSpace("/admin/space/a", json{{"spaceId", " s "}}));
  EXPECT_FALSE(adminSpaceCallMissingSpace("/admin/node/a", json::object()));
}

TEST(AdminCallRules, ParamsBecomeAnObjectBodyWithExactNumbers) {
  // Blank text and null both stand for no parameters and give an empty object, never a null body.
  for (const char* empty : {"", "{}", "null", " \n{} ", "  null "}) {
    auto body = decodeAdminParams(empty);
    ASSERT_TRUE(body) << "'" << empty << "'";
    EXPECT_EQ(*body, json::object()) << "'" << empty << "'";
  }
  for (const char* bad : {"[]", "[1]", "\"s\"", "5", "true", "{", "nul", "{} {}"}) {
    auto body = decodeAdminParams(bad);
    ASSERT_FALSE(body) << bad;
  }
  // 9007199254740993 is 2^53 + 1, which a double would round to ...992; the other two are the
  // limits of unsigned and signed 64-bit integers.
  auto body = decodeAdminParams(R"({"a":9007199254740993,"b":18446744073709551615,"c":-9223372036854775808})");
  ASSERT_TRUE(body);
  EXPECT_EQ(body->dump(), R"({"a":9007199254740993,"b":18446744073709551615,"c":-9223372036854775808})");
}

}  // namespace
}  // namespace pc::api_impl::admin_impl
