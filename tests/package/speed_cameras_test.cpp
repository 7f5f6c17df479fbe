// The speed-camera pass: small "blitz.osm" files and the tile files and "speedcam.dat" they
// must give, byte for byte; the relation table between imports and at its capacity; the ends
// of the file inside a block; the abort at the start and an unreadable input.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "import/import_fixtures.h"
#include "import/road_passes.h"
#include "package/speed_cameras.h"
#include "platform/window_headless.h"
#include "shell/shell.h"
#include "support/scratch.h"

namespace {

using Tags = std::vector<std::pair<std::string, std::string>>;

// Writes one tag line per pair, in the given order, each indented by two tabs.
std::string TagLines(const Tags& tags) {
  std::string text;
  for (const auto& [key, value] : tags)
    text.append("\t\t<tag k=\"").append(key).append("\" v=\"").append(value).append("\"/>\n");
  return text;
}

// A node as the filter writes it: one line without tags, else its tag lines and "</node>".
std::string Node(std::int64_t id, const std::string& lat, const std::string& lon,
                 const Tags& tags = {}) {
  // An untagged node closes itself with "/>", while a tagged one stays open for its tag lines;
  // Node(101, "48.1", "11.5"), for example, is the single line <node id="101" lat="48.1"
  // lon="11.5"/>.
  std::string text = "\t<node id=\"" + std::to_string(id) + "\" lat=\"" + lat + "\" lon=\"" + lon +
                     "\"" + (tags.empty() ? "/>\n" : ">\n");
  if (!tags.empty()) text += TagLines(tags) + "\t</node>\n";
  return text;
}

// A relation whose members are nodes: (ref, role).
std::string Relation(std::int64_t id,
                     const std::vector<std::pair<std::int64_t, std::string>>& members,
                     const Tags& tags) {
  // Members come before the tags, and each member is of type node.
  std::string text = "\t<relation id=\"" + std::to_string(id) + "\">\n";
  for (const auto& [ref, role] : members) {
    text +=
        "\t\t<member type=\"node\" ref=\"" + std::to_string(ref) + "\" role=\"" + role + "\"/>\n";
  }
  return text + TagLines(tags) + "\t</relation>\n";
}

// The file cut off after `body`, and the whole file.
std::string Unfinished(const std::string& body) {
  // The header and the bounds have no closing </osm>, so a case can end the file inside a node or
  // a relation.
  return "<?xml version='1.0' encoding='UTF-8'?>\n<osm version=\"0.6\" "
         "generator=\"osm2glidewarden\">\n"
         "\t<bounds minlat=\"47.0\" minlon=\"8.0\" maxlat=\"49.0\" maxlon=\"12.0\"/>\n" +
         body;
}
std::string Blitz(const std::string& body) {
  return Unfinished(body) + "</osm>\n";
}

// The nodes of the cases: P and Q share the tile 48_12, R lies far south.
constexpr std::int64_t P = 101, Q = 102, R = 103;
std::string NodeP(const Tags& tags = {}) {
  return Node(P, "48.1234567", "11.5753000", tags);
}
std::string NodeQ(const Tags& tags = {}) {
  return Node(Q, "48.1299999", "8.9", tags);
}
std::string NodeR(const Tags& tags = {}) {
  // R's tile name keeps the minus sign: -33.8688197 gives -33_86.csv.
  return Node(R, "-33.8688197", "151.2092955", tags);
}
// Their camera lines, the longitude encoded.
std::string LineP(const std::string& speed) {
  // The expected lines carry P's longitude 11.5753000 as 11.6753000, Q's 8.9 as 8.7 and R's
  // 151.2092955 as 151.3092955, while the latitude stays as written.
  return "0;-3;48.1234567;11.6753000;" + speed;
}
std::string LineQ(const std::string& speed) {
  return "0;-3;48.1299999;8.7;" + speed;
}
std::string LineR(const std::string& speed) {
  return "0;-3;-33.8688197;151.3092955;" + speed;
}

const Tags kCamera = {{"highway", "speed_camera"}};
Tags Camera(const std::string& maxspeed) {
  return {{"highway", "speed_camera"}, {"maxspeed", maxspeed}};
}
// The relation_without_the_enforcement_tag case leaves out the first of these tags, and the
// relation is then ignored.
Tags Enforcement(const std::string& maxspeed) {
  return {{"enforcement", "maxspeed"}, {"maxspeed", maxspeed}, {"type", "enforcement"}};
}
std::vector<std::pair<std::int64_t, std::string>> Device(std::int64_t ref) {
  return {{ref, "device"}};
}

// Camera lines of the tile 48_12 (P and Q): the tile file and speedcam.dat hold the same.
FileMap InTile4812(const std::vector<std::string>& lines) {
  // No lines means no files at all, not empty files, so a case without a camera expects an empty
  // data folder.
  if (lines.empty()) return {};
  return {{"48_12.csv", CrLfLines(lines)}, {"speedcam.dat", CrLfLines(lines)}};
}

struct CameraCase {
  const char* name;
  std::string blitz;
  FileMap files;
};

// Lets gtest print a failing parameter by its case name.
void PrintTo(const CameraCase& c, std::ostream* os) {
  *os << c.name;
}

std::vector<CameraCase> CameraCases() {
  // The cases set these rules. A node's own maxspeed or a relation's speed gives the line's speed,
  // and 0 is used when neither is set. Units after the number are dropped, and lists give their
  // first value. A maxspeed of none writes no line. An untagged node becomes a camera when a
  // flagged relation names it. Only the last device member of a relation counts, and the first
  // relation naming a device wins.
  return {
      {"camera_with_its_own_maxspeed", Blitz(NodeP(Camera("50"))), InTile4812({LineP("50")})},
      {"camera_without_a_speed", Blitz(NodeP(kCamera)), InTile4812({LineP("0")})},
      {"camera_named_by_a_flagged_relation",
       Blitz(NodeP(kCamera) + Relation(1, Device(P), Enforcement("80"))),
       InTile4812({LineP("80")})},
      {"relation_without_the_enforcement_tag",
       Blitz(NodeP(kCamera) +
             Relation(1, Device(P), {{"maxspeed", "80"}, {"type", "enforcement"}})),
       InTile4812({LineP("0")})},
      {"untagged_device_of_a_flagged_relation",
       Blitz(NodeP() + NodeQ(kCamera) + Relation(1, Device(P), Enforcement("60"))),
       InTile4812({LineP("60"), LineQ("0")})},
      {"untagged_node_named_by_no_relation", Blitz(NodeP() + NodeQ()), {}},
      {"speeds_in_mph_lose_the_unit",
       Blitz(NodeP(Camera("30 mph")) + NodeQ(kCamera) +
             Relation(1, Device(Q), Enforcement("40MPH"))),
       InTile4812({LineP("30"), LineQ("40")})},
      {"camera_with_maxspeed_none", Blitz(NodeP(Camera("none"))), {}},
      {"speed_lists_give_their_first_value",
       Blitz(NodeP(kCamera) + NodeQ(Camera("50;60")) +
             Relation(1, Device(P), Enforcement("70;80"))),
       InTile4812({LineP("70"), LineQ("50")})},
      {"speed_with_a_unit_after_a_blank", Blitz(NodeP(Camera("50 km/h"))),
       InTile4812({LineP("50")})},
      {"own_maxspeed_without_the_camera_tag", Blitz(NodeP({{"maxspeed", "50"}})),
       InTile4812({LineP("50")})},
      {"node_line_followed_by_a_node_line",
       Blitz(NodeP() + NodeQ(kCamera) + Relation(1, Device(P), Enforcement("70"))),
       InTile4812({LineP("70"), LineQ("0")})},
      {"relation_right_after_a_node_opening_line",
       Blitz("\t<node id=\"101\" lat=\"48.1234567\" lon=\"11.5753000\">\n" +
             Relation(1, Device(P), Enforcement("70"))),
       {}},
      {"only_the_last_device_member_counts",
       Blitz(NodeP(kCamera) + NodeQ(kCamera) +
             Relation(1, {{P, "device"}, {Q, "device"}, {R, "from"}}, Enforcement("50"))),
       InTile4812({LineP("0"), LineQ("50")})},
      {"the_first_relation_naming_a_device_counts",
       Blitz(NodeP(kCamera) + Relation(1, Device(P), Enforcement("80")) +
             Relation(2, Device(P), Enforcement("90"))),
       InTile4812({LineP("80")})},
      {"tiles_and_speedcam_dat_in_file_order",
       Blitz(NodeR(Camera("60")) + NodeP(Camera("50"))),
       {{"-33_86.csv", CrLfLines({LineR("60")})},
        {"48_12.csv", CrLfLines({LineP("50")})},
        {"speedcam.dat", CrLfLines({LineR("60"), LineP("50")})}}},
      {"coordinates_cut_to_eleven_characters",
       Blitz(Node(P, "48.12345678901", "11.575300000001", kCamera)),
       InTile4812({"0;-3;48.12345678;11.67530000;0"})},
      // Each relation stands on its own: one that lacks its own device member or its own
      // maxspeed stores nothing, rather than what the relation before it left behind.
      {"flagged_relation_without_its_own_maxspeed",
       Blitz(NodeP() + NodeQ(kCamera) + Relation(1, Device(Q), Enforcement("80")) +
             Relation(2, Device(P), {{"enforcement", "maxspeed"}, {"type", "enforcement"}})),
       InTile4812({LineQ("80")})},
      {"flagged_relation_without_its_own_device",
       Blitz(NodeP() + NodeQ(kCamera) +
             Relation(1, Device(P), {{"maxspeed", "50"}, {"type", "enforcement"}}) +
             Relation(2, {{R, "from"}}, Enforcement("30"))),
       InTile4812({LineQ("0")})},
      // The file ends inside a block: an unfinished relation stores nothing, an unfinished node
      // counts as if "</node>" had come.
      {"relation_cut_off_by_the_end_of_the_file",
       Unfinished(
           NodeP(kCamera) +
           "\t<relation id=\"1\">\n\t\t<member type=\"node\" ref=\"101\" role=\"device\"/>\n" +
           TagLines(Enforcement("80"))),
       InTile4812({LineP("0")})},
      {"node_cut_off_by_the_end_of_the_file",
       Unfinished("\t<node id=\"101\" lat=\"48.1234567\" lon=\"11.5753000\">\n" +
                  TagLines(Camera("50"))),
       InTile4812({LineP("50")})},
      // A way ends the node before it: the way's tags are not the node's.
      {"way_after_an_untagged_device",
       Blitz(NodeP() +
             "\t<way id=\"5\">\n\t\t<nd ref=\"101\"/>\n\t\t<tag k=\"maxspeed\" v=\"100\"/>\n"
             "\t</way>\n" +
             Relation(1, Device(P), Enforcement("60"))),
       InTile4812({LineP("60")})},
  };
}

struct CameraTest : testing::Test {
  ScratchFolder scratch;

  // Each test starts as if a job were running, with Cancel in the job lock and the exit button
  // enabled, so a click on that button acts as Cancel.
  void SetUp() override {
    ResetHeadless();
    OpenMainWindow();
    SetJobLock("Cancel", true);
    SetEnabled(kExitButton, true);
    job_running = 1;
    ResetTileWriter();
    ClearControlLog();
  }
  void TearDown() override {
    ResetHeadless();
    job_running = 0;
  }

  void WriteBlitz(const std::string& text) const { WriteFileBytes(scratch / "blitz.osm", text); }
  FileMap DataFiles() const { return FolderFiles(scratch / "glidewarden_data"); }
  // The job's camera step on its own, every line on disk afterwards.
  static void ImportCameras() {
    // Uses a fresh Job for each call; the step must be done and the flush must return no message,
    // so every line is on disk before DataFiles reads it.
    Job job;
    EXPECT_TRUE(IsDone(RunJobStep(job, JobStep::SpeedCameras)));
    EXPECT_EQ(FlushTileFiles().message, "");
  }
  // Deletes the data files one by name and leaves the folder itself.
  void EmptyDataFolder() const {
    for (const auto& [name, bytes] : DataFiles())
      DeleteFile(scratch / ("glidewarden_data/" + name));
  }
};

class CameraFixtures : public CameraTest, public testing::WithParamInterface<CameraCase> {};

TEST_P(CameraFixtures, WriteTheTileFilesAndSpeedcamDat) {
  WriteBlitz(GetParam().blitz);
  ImportCameras();
  EXPECT_EQ(DataFiles(), GetParam().files);
  EXPECT_EQ(GetText(kStatusLine), "Import Radar devices ...");
  EXPECT_EQ(job_running, 1);
  EXPECT_TRUE(ShownMessages().empty());
}

// Test names come from the case names, so each one must be unique and a valid identifier.
INSTANTIATE_TEST_SUITE_P(Cameras, CameraFixtures, testing::ValuesIn(CameraCases()),
                         [](const testing::TestParamInfo<CameraCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(CameraTest, RelationsAreStoredAsDeviceAndSpeed) {
  // Relation 1's "50;60" is stored whole, and relation 2's " 30 mph" is stored as 30. Relation 3
  // lacks the enforcement tag and is not stored, so slot 2 stays empty.
  WriteBlitz(Blitz(NodeP(kCamera) + Relation(1, Device(P), Enforcement("50;60")) +
                   Relation(2, Device(Q), Enforcement(" 30 mph")) +
                   Relation(3, Device(R), {{"maxspeed", "50"}})));
  ImportCameras();
  EXPECT_EQ(CameraRelationCount, 2);
  EXPECT_EQ(CameraRelationTable[0], "101;50;60");
  EXPECT_EQ(CameraRelationTable[1], "102;30");
  EXPECT_EQ(CameraRelationTable[2], "");
}

TEST_F(CameraTest, NoRelationOfAnEarlierImportIsSeen) {
  WriteBlitz(Blitz(NodeP(kCamera) + NodeQ(kCamera) + Relation(1, Device(P), Enforcement("80")) +
                   Relation(2, Device(Q), Enforcement("90"))));
  ImportCameras();
  EXPECT_EQ(DataFiles(), InTile4812({LineP("80"), LineQ("90")}));

  // The next job: Q's relation is gone, and P's relation now comes first.
  EmptyDataFolder();
  // Only the tile writer is reset between the two jobs, so clearing the relation table is left to
  // the import itself.
  ResetTileWriter();
  WriteBlitz(Blitz(NodeP(kCamera) + NodeQ(kCamera) + Relation(3, Device(P), Enforcement("70"))));
  ImportCameras();
  EXPECT_EQ(DataFiles(), InTile4812({LineP("70"), LineQ("0")}));
  // The count of 1 and the empty slot 1 show that the earlier job's second entry was cleared, not
  // merely left beyond the count.
  EXPECT_EQ(CameraRelationCount, 1);
  EXPECT_EQ(CameraRelationTable[1], "");
}

TEST_F(CameraTest, RelationsBeyondTheTableAreIgnoredAndTheLookupReadsTheFirst10001) {
  // Relation k names device 1000 + k; the camera nodes are the devices of relations 10,000,
  // 10,001 and the last one.
  constexpr std::int64_t kRelations = 20'050;
  std::string body;
  for (std::int64_t k : {10'000, 10'001, 20'049}) {
    body += Node(1000 + k, "48.1234567", "11.5753000", kCamera);
  }
  // Relation k names device 1000 + k with speed 10 + k % 100, so relation 10,000 gives device
  // 11000 with speed 10, and relation 20,000 gives 21000;10.
  for (std::int64_t k = 0; k < kRelations; ++k) {
    body += Relation(k, Device(1000 + k), Enforcement(std::to_string(10 + k % 100)));
  }
  WriteBlitz(Blitz(body));
  ImportCameras();
  // The table keeps 20,001 entries, indexes 0 to 20,000, and drops the last 49 relations.
  EXPECT_EQ(CameraRelationCount, 20'001);
  EXPECT_EQ(CameraRelationTable[20'000], "21000;10");
  // Only device 11000, at index 10,000, is found with speed 10. Device 11001 at index 10,001 is
  // beyond what the lookup reads, and 21049 was never stored, so both get 0. All three nodes share
  // P's coordinates, so LineP fits each.
  EXPECT_EQ(DataFiles(), InTile4812({LineP("10"), LineP("0"), LineP("0")}));
}

TEST_F(CameraTest, CancelAtTheStartEndsTheJobAndNothingElseLetsTheWindowBreathe) {
  WriteBlitz(Blitz(NodeP(kCamera) + NodeQ(kCamera)));
  SetPollHook([pressed = false]() mutable {
    // std::exchange returns false only at the first poll, so the button is clicked exactly once.
    if (!std::exchange(pressed, true)) UserClick(kExitButton);
  });
  // The pass is called directly and then flushed, to show that nothing reached disk after the
  // Cancel.
  EXPECT_FALSE(IsDone(ImportSpeedCameras()));
  EXPECT_EQ(FlushTileFiles().message, "");
  EXPECT_TRUE(DataFiles().empty());
  EXPECT_EQ(GetText(kStatusLine), "Operation aborted");

  // SetUp starts a fresh job, because the abort ended the first one.
  SetUp();
  WriteBlitz(Blitz(NodeP(kCamera) + NodeQ(kCamera)));  // the abort deleted it
  int polls = 0;
  SetPollHook([&polls] { ++polls; });
  ImportCameras();
  EXPECT_EQ(polls, 1);  // one look at the window at the start; the passes do not poll
  // The two files are 48_12.csv and speedcam.dat.
  EXPECT_EQ(DataFiles().size(), 2u);
}

TEST_F(CameraTest, AnUnreadableBlitzFileEndsTheJobWithAMessage) {
  const struct {
    std::function<void()> prepare;
    std::string cause;
  } cases[] = {
      {[] {}, "No such file or directory"},
      {[this] { std::filesystem::create_directory(scratch / "blitz.osm"); }, "Is a directory"},
  };
  for (const auto& c : cases) {
    SetUp();
    c.prepare();
    Job job;
    RunJobSteps(job, JobStep::SpeedCameras);
    ASSERT_EQ(ShownMessages().size(), 1u);
    EXPECT_EQ(ShownMessages()[0].caption, "Error");
    // The message has the form Cannot read <path>: <cause>, where the cause is the system's text
    // for the failed read.
    EXPECT_EQ(ShownMessages()[0].text, "Cannot read " + (scratch / "blitz.osm") + ": " + c.cause);
    EXPECT_EQ(job_running, 0);
    EXPECT_EQ(GetText(kStatusLine), "Operation aborted");
    EXPECT_TRUE(DataFiles().empty());
  }
}

TEST_F(CameraTest, CameraPointsFollowTheRoadPointsOfTheirTile) {
  // The road pass runs first and writes the fixture's 48_10 lines, so the camera line comes after
  // them in the same tile.
  WriteFileBytes(scratch / "temp.osm", OsmText(FixtureNodes(), ImportCases()[0].ways));
  WriteBlitz(Blitz(Node(P, "48.1050000", "11.5000000", kCamera)));
  ASSERT_TRUE(IsDone(ImportRoads()));
  ImportCameras();
  const std::string camera = "0;-3;48.1050000;11.6000000;0";
  EXPECT_EQ(DataFiles(),
            (FileMap{{"48_10.csv", ImportCases()[0].files.at("48_10.csv") + CrLfLines({camera})},
                     {"speedcam.dat", CrLfLines({camera})}}));
  EXPECT_EQ(InfoPointCount, 2);  // camera points are not counted
}

}  // namespace
