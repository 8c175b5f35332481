/*
 * Finds an embedded resource by type and number, compares its exact bytes, and expects null data
 * for an unknown number.
 */
#include <gtest/gtest.h>

#include <string>

#include "win32/resources_embed.h"

TEST(EmbeddedResources, AreFoundByTypeAndId) {
  const auto blob = platform::resources::Find(L"SAMPLE", 7);
  ASSERT_NE(blob.data, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(blob.data), blob.size), "embedded bytes\n");
  EXPECT_EQ(platform::resources::Find(L"SAMPLE", 8).data, nullptr);
}
