/*
 * Checks 100 generated GUID strings for their form and for repeats.
 */
#include "common/identity/guid.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

namespace {

TEST(Guid, UpperCaseGroupsWithoutBracesAndFresh) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    const std::string guid = NewGuidString();
    // The fixed 4 is the version digit of a random GUID, and [89AB] its variant.
    ASSERT_THAT(guid, testing::MatchesRegex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}"));
    seen.insert(guid);
  }
  EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
