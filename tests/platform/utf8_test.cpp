#include <gtest/gtest.h>

#include "platform/utf8.h"

TEST(Utf8, CountsCodePoints) {
  EXPECT_EQ(Utf8Length(""), 0u);
  EXPECT_EQ(Utf8Length("ab"), 2u);
  EXPECT_EQ(Utf8Length("\xC3\x9F\xE2\x82\xAC\xF0\x9F\x98\x80"), 3u);  // ß € 😀
  EXPECT_EQ(Utf8Length("\xFF\xC3"), 2u);  // malformed bytes count one each
  EXPECT_EQ(Utf8Prefix("a\xC3\x9F"
                       "cd",
                       2),
            "a\xC3\x9F");
  EXPECT_EQ(Utf8ByteOffset("abc", 10), 3u);
}

TEST(Utf8, UpperCasingMapsOneCharacterToOne) {
  EXPECT_EQ(Utf8ToUpperSimple("dach2"), "DACH2");
  EXPECT_EQ(Utf8ToUpperSimple("\xC3\x9F"), "\xC3\x9F");                  // ß stays ß
  EXPECT_EQ(Utf8ToUpperSimple("\xC3\xA4"), "\xC3\x84");                  // ä → Ä
  EXPECT_EQ(Utf8ToUpperSimple("\xF0\x90\x90\xA8"), "\xF0\x90\x90\x80");  // Deseret, beyond U+FFFF
  EXPECT_EQ(Utf8ToUpperSimple("mph\xFF"), "MPH\xFF");
}
