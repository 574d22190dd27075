// A key added to the list is masked wherever the listed keys are, with no other change.
#include <gtest/gtest.h>

#include <algorithm>

#include "../key_forms.h"
#include "compat/logutil/sanitize.h"

namespace pc::logutil {
namespace {

TEST(AddedSensitiveKey, IsMaskedAsAMemberAndInsideEmbeddedJSONAndFormData) {
  const auto keys = SensitiveKeys();
  ASSERT_NE(std::find(keys.begin(), keys.end(), "zebraNote"), keys.end()) << "this build adds the key";
  EXPECT_TRUE(isSensitiveKey(" ZebraNote "));
  testing::ExpectEveryKeyMaskedInEveryForm();
}

}  // namespace
}  // namespace pc::logutil
