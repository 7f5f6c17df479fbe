// Tile names, the longitude encoding, the line form and the tile writer.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/tile_files.h"
#include "support/scratch.h"

namespace {

TEST(TileFiles, NameIsTheLatitudeCutAfterTwoDecimals) {
  ScratchFolder scratch;
  const struct {
    std::string_view latitude, name;
  } cases[] = {
      {"48.1372", "48_13.csv"},
      {"48.1", "48_10.csv"},
      {"-33.8688", "-33_86.csv"},
      {"0.05", "0_05.csv"},
      {"48.1399999", "48_13.csv"},  // cut, not rounded
      // Texts the filter does not write: a missing decimal or integer part reads as "0".
      {"48", "48_00.csv"},
      {"48.", "48_00.csv"},
      {".5", "0_50.csv"},
      {"-.5", "-0_50.csv"},
      {"", "0_00.csv"},
      {"4\xC3\xA4.1\xC3\xA4x", "4\xC3\xA4_1\xC3\xA4.csv"},
      // Never a path into a sub-folder, nor one cut short by a NUL byte.
      {"/tmp/x.1/", "_tmp_x_1_.csv"},
      {std::string_view("4\0.1\0", 5), "4__1_.csv"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TileFileName(c.latitude),
              scratch.path.string() + "/glidewarden_data/" + std::string(c.name))
        << c.latitude;
  }
}

TEST(TileFiles, LongitudeEncodingAddsTheDigitBeforeThePoint) {
  const struct {
    std::string_view longitude, encoded;
  } cases[] = {
      {"11.5753", "11.6753"},
      {"13.4050000", "13.7050000"},
      {"8.9", "8.7"},
      {"-3.75", "-3.05"},
      {"-0.1234", "-0.1234"},
      {"13.0000000", "13.3000000"},
      {"-122.419415", "-122.619415"},
      // Texts the filter does not write.
      {"13", "13"},     // no point: nothing to encode
      {"13.", "13.3"},  // the missing first decimal reads as 0
      {".5", ".5"},     // the missing digit before the point reads as 0
      {"", ""},
      {"1.\xC3\xA4"
       "5",
       "1.15"},  // a character that is not a digit reads as 0
  };
  for (const auto& c : cases) EXPECT_EQ(EncodeLongitude(c.longitude), c.encoded) << c.longitude;
}

TEST(TileFiles, PointLinesKeepFiveFieldsWithTheLongitudeEncoded) {
  std::string out;
  TilePointLine("90;50;48.1;11.5;N", out);
  EXPECT_EQ(out, "90;50;48.1;11.6;N");
  TilePointLine("90;50;48.1;11.5;N;extra;more", out);
  EXPECT_EQ(out, "90;50;48.1;11.6;N");
  TilePointLine("0;-3;48.1;11.5", out);
  EXPECT_EQ(out, "0;-3;48.1;11.6;");
  TilePointLine("", out);
  EXPECT_EQ(out, ";;;;");
}

TEST(TileWriter, AppendsToExistingFilesInCallOrderWithCrLf) {
  ScratchFolder scratch;
  ResetTileWriter();
  WriteFileBytes(scratch / "glidewarden_data/48_13.csv", "earlier\r\n");
  ASSERT_TRUE(AppendTileLine("48.1372", "a"));
  ASSERT_TRUE(AppendTileLine("48.139", "b"));
  ASSERT_TRUE(AppendTileLine("-0.5", "c"));
  ASSERT_TRUE(AppendLine(TileFileName("48.13"), "d"));
  ASSERT_TRUE(AppendDataFileLine("speedcam.dat", "e"));
  // Nothing is promised on disk before the flush; everything is after it.
  EXPECT_EQ(FlushTileFiles().outcome, StepOutcome::Done);
  EXPECT_EQ(ReadFileBytes(scratch / "glidewarden_data/48_13.csv"), "earlier\r\na\r\nb\r\nd\r\n");
  EXPECT_EQ(ReadFileBytes(scratch / "glidewarden_data/-0_50.csv"), "c\r\n");
  EXPECT_EQ(ReadFileBytes(scratch / "glidewarden_data/speedcam.dat"), "e\r\n");
  // Lines after a flush are appended behind the earlier ones.
  ASSERT_TRUE(AppendTileLine("48.13", "f"));
  EXPECT_EQ(FlushTileFiles().outcome, StepOutcome::Done);
  EXPECT_EQ(ReadFileBytes(scratch / "glidewarden_data/48_13.csv"),
            "earlier\r\na\r\nb\r\nd\r\nf\r\n");
}

TEST(TileWriter, ThousandsOfFilesAndMoreThanItsBufferLoseNoLine) {
  ScratchFolder scratch;
  ResetTileWriter();
  // 3,000 bands, well above the default limit of 1,024 open files, and more than 16 MiB of
  // lines, so that the buffers are written out in the middle.
  const std::string filler(120, 'x');
  for (int round = 0; round < 50; ++round) {
    for (int band = 0; band < 3000; ++band) {
      const std::string latitude = std::to_string(band / 100) + "." +
                                   std::to_string(band % 100 / 10) + std::to_string(band % 10);
      ASSERT_TRUE(AppendTileLine(latitude, std::to_string(round) + filler));
    }
  }
  ASSERT_EQ(FlushTileFiles().outcome, StepOutcome::Done);
  std::string expected;
  for (int round = 0; round < 50; ++round) expected += std::to_string(round) + filler + "\r\n";
  for (int band : {0, 1, 999, 2999}) {
    const std::string name = std::to_string(band / 100) + "_" + std::to_string(band % 100 / 10) +
                             std::to_string(band % 10) + ".csv";
    EXPECT_EQ(ReadFileBytes(scratch / ("glidewarden_data/" + name)), expected) << name;
  }
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator(scratch / "glidewarden_data")) {
    ++files;
  }
  EXPECT_EQ(files, 3000u);
}

TEST(TileWriter, AFileThatCannotBeWrittenFailsWithItsNameAndCause) {
  ScratchFolder scratch;
  std::filesystem::remove(scratch / "glidewarden_data");
  ResetTileWriter();
  EXPECT_TRUE(AppendTileLine("48.1", "a"));  // buffered: the failure shows when written
  StepResult result = FlushTileFiles();
  EXPECT_EQ(result.outcome, StepOutcome::Failed);
  EXPECT_EQ(result.message, "Cannot write " + scratch.path.string() +
                                "/glidewarden_data/48_10.csv: No such file or directory");
  // The writer stays failed until it is reset.
  EXPECT_FALSE(AppendTileLine("48.1", "b"));
  EXPECT_EQ(FlushTileFiles().outcome, StepOutcome::Failed);

  std::filesystem::create_directory(scratch / "glidewarden_data");
  std::filesystem::create_symlink("/dev/full", scratch / "glidewarden_data/48_10.csv");
  ResetTileWriter();
  EXPECT_TRUE(AppendTileLine("48.1", "a"));
  result = FlushTileFiles();
  EXPECT_EQ(result.outcome, StepOutcome::Failed);
  EXPECT_NE(result.message.find("48_10.csv: No space left on device"), std::string::npos)
      << result.message;
  ResetTileWriter();
  EXPECT_EQ(FlushTileFiles().outcome, StepOutcome::Done);
}

}  // namespace
