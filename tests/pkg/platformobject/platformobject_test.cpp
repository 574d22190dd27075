/*
 * Checks how object identifiers are sorted into local and uploaded ones by their ending.
 */
#include <gtest/gtest.h>

#include "pkg/platformobject/platformobject.h"

namespace pc::platformobject {
namespace {

TEST(ObjectID, LocalAndUploaded) {
  struct Case {
    const char* id;
    bool local;
    bool uploaded;
  };
  // Surrounding blanks are ignored, but case and position count: "abc-IMG-THUMB" and
  // "abc-img-thumb-x" are uploaded. A blank identifier is neither.
  for (auto c : std::vector<Case>{{"abc-img-thumb", true, false},
                                  {"  abc-folder  ", true, false},
                                  {"abc-IMG-THUMB", false, true},
                                  {"abc-img-thumb-x", false, true},
                                  {"obj123", false, true},
                                  {"", false, false},
                                  {"   ", false, false},
                                  {"x-img-origin", true, false},
                                  {"x-snapshot", true, false}}) {
    EXPECT_EQ(IsLocalMediaObjectID(c.id), c.local) << c.id;
    EXPECT_EQ(IsUploadedObjectID(c.id), c.uploaded) << c.id;
  }
}

}  // namespace
}  // namespace pc::platformobject
