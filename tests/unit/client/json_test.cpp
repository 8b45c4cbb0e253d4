// SPDX-License-Identifier: MIT
// The JSON writer of --json: whatever bytes a path or a message holds, the
// object parses, and text that is valid UTF-8 comes back unchanged.
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/json.h"

namespace {

using vandrel::cli::JsonObject;

TEST(Json, AnyBytesMakeAnObjectThatParses) {
  const std::string texts[] = {"plain",
                               "quote \" and backslash \\",
                               "line\nend\ttab\r",
                               "\x01\x1f\x7f",
                               "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
                               std::string("nul\0byte", 8)};
  for (const std::string &text : texts) {
    const std::string line =
        JsonObject().addString("text", text).addNumber("n", 1.5).text();
    const nlohmann::json parsed = nlohmann::json::parse(line, nullptr, false);
    ASSERT_FALSE(parsed.is_discarded()) << line;
    EXPECT_EQ(parsed["text"], text) << line;
    EXPECT_EQ(line.find('\n'), std::string::npos);
  }
}

TEST(Json, BytesThatAreNotUtf8BecomeReplacementCharacters) {
  // A lone continuation byte, a cut sequence, an overlong '/', a surrogate.
  const std::string text = "a\x80z\xc3 \xc0\xaf \xed\xa0\x80!";
  const std::string line = JsonObject().addString("t", text).text();
  const nlohmann::json parsed = nlohmann::json::parse(line, nullptr, false);
  ASSERT_FALSE(parsed.is_discarded()) << line;
  EXPECT_EQ(parsed["t"].get<std::string>().rfind("a\xef\xbf\xbdz", 0), 0u);
  EXPECT_EQ(parsed["t"].get<std::string>().back(), '!');
}

TEST(Json, NumbersThatJsonCannotHoldAreNull) {
  const nlohmann::json parsed =
      nlohmann::json::parse(JsonObject()
                                .addNumber("x", 0.0 / 0.0)
                                .addNull("y")
                                .addBool("z", true)
                                .text());
  EXPECT_TRUE(parsed["x"].is_null());
  EXPECT_TRUE(parsed["y"].is_null());
  EXPECT_EQ(parsed["z"], true);
}

}  // namespace
