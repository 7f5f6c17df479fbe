// Started under a decimal-comma locale, the Qt back end still leaves numbers to "." .
#include <gtest/gtest.h>

#include <QLocale>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/skip_or_fail.h"

TEST(QtLocale, NumbersKeepTheDecimalPointUnderAGermanLocale) {
  if (QLocale::system().decimalPoint() != QStringLiteral(",")) {
    SKIP_OR_FAIL() << "de_DE.UTF-8 is not installed here (test.sh generates it)";
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", 1.5);
  EXPECT_STREQ(text, "1.50");
  EXPECT_EQ(std::strtod("1.5", nullptr), 1.5);
  EXPECT_STREQ(std::localeconv()->decimal_point, ".");
}
