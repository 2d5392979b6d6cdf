/*
 * Checks the encoder and the strict decoder against fixed pairs, in both directions, and then
 * against malformed text, which must give no value.
 */
#include "text/base64.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace orlamo {
namespace {

TEST(Base64, EncodesWithPaddingAndDecodesBack) {
  // The last row needs its explicit length 4, or the string would end at the zero byte.
  const struct {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {std::string("\xfb\xff\x00\x3e", 4), "+/8APg=="},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encode_base64(c.bytes), c.text);
    EXPECT_EQ(decode_padded_base64(c.text), c.bytes) << c.text;
  }
}

TEST(Base64, DecodingTakesOnlyCompleteGroupsOfTheAlphabet) {
  // Leftover bits before the padding carry no data and are dropped.
  EXPECT_EQ(decode_padded_base64("YWJ="), "ab");
  // Y and R are 011000 and 010001: the first eight bits are "a", the remaining 0001 is dropped.
  EXPECT_EQ(decode_padded_base64("YR=="), "a");
  // Refused are missing or misplaced padding, whitespace, the "-" and "_" alphabet, and text after
  // the padding.
  for (const char* text : {"Zg", "Zg=", "Z===", "====", "Zm9v\n", "Zm 9", "Zm-_", "Zg==Zg==",
                           "=Zg=", "Zm9\xc3\xa9"}) {
    EXPECT_EQ(decode_padded_base64(text), std::nullopt) << text;
  }
}

}  // namespace
}  // namespace orlamo
