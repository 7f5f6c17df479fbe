// The import fixtures once more with the Qt back end started under a decimal-comma locale: the
// headings, counts and tile files must not change. Its own main() selects the offscreen
// platform and the locale before the window layer starts.
#include <gtest/gtest.h>

#include <QLocale>
#include <cstdlib>

#include "import/road_passes.h"
#include "import_fixtures.h"
#include "shell/shell.h"
#include "support/scratch.h"
#include "support/skip_or_fail.h"

namespace {

TEST(ImportUnderGermanLocale, WritesTheSameTileFiles) {
  if (QLocale::system().decimalPoint() != QStringLiteral(",")) {
    SKIP_OR_FAIL() << "de_DE.UTF-8 is not installed here (test.sh generates it)";
  }
  OpenMainWindow();
  for (const ImportCase& c : ImportCases()) {
    ScratchFolder scratch;
    WriteFileBytes(scratch / "temp.osm", OsmText(FixtureNodes(), c.ways));
    job_running = 1;
    EXPECT_TRUE(IsDone(ImportRoads())) << c.name;
    EXPECT_EQ(FolderFiles(scratch / "glidewarden_data"), c.files) << c.name;
  }
  EXPECT_EQ(SegmentBearing("60.0", "0.0", "60.001", "0.002"), "45");
  EXPECT_EQ(FormatCount(1200000), "1,200,000");
  CloseWindow(kMainWindow);
  job_running = 0;
}

}  // namespace

int main(int argc, char** argv) {
  // gtest_discover_tests runs this binary at build time, where CTest's environment is absent.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  setenv("LC_ALL", "de_DE.UTF-8", 1);
  testing::InitGoogleTest(&argc, argv);
  InitWindowing(argc, argv);
  const int result = RUN_ALL_TESTS();
  ShutdownWindowing();
  return result;
}
