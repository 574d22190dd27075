// Which console routes need a space (read from the path alone) and which params become a body.
#include <gtest/gtest.h>

#include "export/api_impl/core/instance/admin_calls.h"
#include "export/api_impl/node_admin/console/admin_call.h"

namespace pc::api_impl::admin_impl {
namespace {

TEST(AdminCallRules, ASpaceRouteIsReadFromThePathBeforeAnyQuery) {
  struct Case {
    const char* path;
    bool space;
  };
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
  EXPECT_EQ(core::adminRouteTable().size(), 153u);

  for (const char* body : {"{}", R"({"spaceId":1})", R"({"spaceId":" \t"})", R"({"spaceId":null})",
                           R"({"spaceId":"s","spaceId":""})", R"({"a":{"spaceId":"s"}})", "[]"}) {
    EXPECT_TRUE(adminSpaceCallMissingSpace("/admin/space/a", body)) << body;
  }
  EXPECT_FALSE(adminSpaceCallMissingSpace("/admin/space/a", R"({"spaceId":" s "})"));
  EXPECT_FALSE(adminSpaceCallMissingSpace("/admin/space/a", R"({"spaceId":"","spaceId":"s"})"));
  EXPECT_FALSE(adminSpaceCallMissingSpace("/admin/node/a", "{}"));
}

TEST(AdminCallRules, ParamsBecomeAnObjectBodyWrittenAsTheHostWroteIt) {
  for (const char* empty : {"", "{}", "null", " \n{} ", "  null "}) {
    auto body = decodeAdminParams(empty);
    ASSERT_TRUE(body) << "'" << empty << "'";
    EXPECT_EQ(*body, "{}") << "'" << empty << "'";
  }
  for (const char* bad : {"[]", "[1]", "\"s\"", "5", "true", "{", "nul", "{} {}", "{\"a\":\"\xff\"}"}) {
    auto body = decodeAdminParams(bad);
    ASSERT_FALSE(body) << bad;
  }
  // No value is decoded on the way: numbers of any size and precision, escapes and member order
  // stay as written.
  const std::string exact =
      R"({"z":123456789012345678901234567890,"a":0.1000000000000000000000000000000001,"e":1E400,)"
      R"("s":"\u00e9\/","c":-9223372036854775808,"n" : [ 1 , 2 ]})";
  auto body = decodeAdminParams("  " + exact + "\n");
  ASSERT_TRUE(body);
  EXPECT_EQ(*body, exact);
}

}  // namespace
}  // namespace pc::api_impl::admin_impl
