// The app-detail record's reading rules: required keys of the right kinds, a floating kind
// truncated, the developer only when present, and the stored form read back.
#include <gtest/gtest.h>

#include "common/data/app_detail.h"

namespace {

using nlohmann::json;

// The record has no "developer", the one optional key, and its game_type is fractional to test the
// truncation.
const json kGame = {{"pkg_name", "com.halvex.game"}, {"app_name", "星海"}, {"icon", "https://img/i.png"},
                    {"downloader_icon", "https://img/d.png"}, {"game_type", 2.7}};

TEST(AppDetailRecord, ReadsTheRequiredKeysStrictly) {
  const AppDetail game = AppDetail::FromJson(kGame);
  EXPECT_EQ(game.app_name, "星海");
  EXPECT_EQ(game.game_type, 2);
  EXPECT_FALSE(game.developer.has_value());
  EXPECT_FALSE(AppDetail::ToJson(game).contains("developer"));
  // The round trip holds because 2.7 was already cut to 2 when first read.
  EXPECT_EQ(AppDetail::FromJson(AppDetail::ToJson(game)), game);

  json with_developer = kGame;
  with_developer["developer"] = "Halvex";
  EXPECT_EQ(AppDetail::FromJson(with_developer).developer, "Halvex");
  EXPECT_EQ(AppDetail::ToJson(AppDetail::FromJson(with_developer))["developer"], "Halvex");

  // A discarded value serves as the mark for "remove this key"; other values replace the key's
  // content.
  const auto changed = [](const char* key, json value) {
    json copy = kGame;
    if (value.is_discarded()) copy.erase(key);
    else copy[key] = std::move(value);
    return copy;
  };
  // 1e12 is a number but does not fit in 32 bits, so it is refused and not wrapped. The last two
  // entries are no objects at all: a list and a null.
  for (const json& bad : {changed("app_name", json::value_t::discarded), changed("icon", 5), changed("game_type", "2"),
                          changed("game_type", 1e12), changed("developer", json::array()), json::array(), json()}) {
    EXPECT_THROW(AppDetail::FromJson(bad), json::exception) << bad.dump();
  }
}

}  // namespace
