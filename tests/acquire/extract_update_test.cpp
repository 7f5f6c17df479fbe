// The update of a downloaded extract by change files, against the stand-in server's update
// folder: only the state and the change files are fetched, the reads of the updated extract see
// exactly the newer extract, an unchanged state costs one request, and every reason to fall back
// gives a full download with the reason named. The fixtures (update_fixture.h) are made from OPL
// text with osmium-tool: a small extract in three versions, and the change files between them.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "acquire/download.h"
#include "acquire/kept_changes.h"
#include "acquire/osm_filter.h"
#include "acquire/test_server.h"
#include "acquire/update_fixture.h"
#include "platform/files.h"
#include "platform/window_headless.h"
#include "shell/shell.h"
#include "support/job_window.h"
#include "support/osm_data.h"
#include "support/scratch.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kName = kUpdatableName;

void WriteText(const std::string& path, std::string_view text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string Quoted(const std::string& text) {
  return "'" + text + "'";
}

// Every object of a read as one line: type, ID, place, tags, nodes, members.
std::string ObjectLine(const OsmObject& object) {
  std::string line = "nwr"[static_cast<int>(object.type)] + std::to_string(object.id);
  if (object.type == OsmType::Node) {
    line += " " + std::to_string(object.lat) + "," + std::to_string(object.lon);
  }
  for (const OsmTag& tag : object.tags) {
    line += " " + std::string(tag.key) + "=" + std::string(tag.value);
  }
  for (const std::int64_t ref : object.refs) line += " n" + std::to_string(ref);
  for (const OsmMember& member : object.members) {
    line += " " + std::to_string(static_cast<int>(member.type)) + ":" + std::to_string(member.ref) +
            "@" + std::string(member.role);
  }
  return line + "\n";
}

std::string Dump(const std::string& path, const std::vector<OsmChangedObject>& changes = {}) {
  std::string text;
  const OsmReadResult read = ReadPbfWithChanges(
      path, changes, {},
      [&text](const OsmObject& object) {
        text += ObjectLine(object);
        return true;
      },
      [](std::int64_t, std::int64_t) { return true; });
  EXPECT_EQ(read.error, "");
  return text;
}

// What a read of a downloaded extract sees: the file with its kept changes.
std::string DumpAsRead(const std::string& extract) {
  std::vector<OsmChangedObject> changes;
  EXPECT_EQ(LoadKeptChanges(extract, changes).message, "");
  return Dump(extract, changes);
}

// After the downloaded file was replaced by a variant: its record describes the variant, as if
// the download had brought it.
void ReplaceRecordStamp(const std::string& target) {
  FileStamp stamp;
  ASSERT_TRUE(ReadFileStamp(target, stamp));
  Record record = ReadRecord(target + std::string(kRecordSuffix));
  for (auto& [key, value] : record) {
    if (key == "file-size") value = std::to_string(stamp.size);
    if (key == "file-modified-ns") value = std::to_string(stamp.modified_ns);
  }
  ASSERT_TRUE(WriteRecord(target + std::string(kRecordSuffix), record));
}

struct ExtractUpdate : testing::Test {
  static inline fs::path root;
  static inline TestServer server;

  static void SetUpTestSuite() {
    setenv("OSM2GW_TIMEOUT_SCALE", "0.05", 1);
    root = fs::temp_directory_path() / ("extract_update_" + std::to_string(::getpid()));
    fs::create_directories(root / "updates");
    StartTestServer(server, false, root.string());
  }
  static void TearDownTestSuite() {
    StopTestServer(server);
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }

  ScratchFolder scratch;
  std::string folder = scratch / "osm_data/";
  std::string target = folder + kName;
  std::string made = scratch / "made/";
  UpdatableExtract versions{scratch / "made", root.string(), UpdatesUrl()};

  static std::string Url() { return server.address + "/files/" + kName; }
  static std::string UpdatesUrl() { return server.address + "/updates"; }

  void SetUp() override {
    if (!HaveProgram("osmium")) GTEST_SKIP() << "osmium-tool is not installed";
    fs::create_directories(folder);
    ASSERT_TRUE(MakeUpdatableExtract(versions));
    OpenWindowOfARunningJob();
    ClearControlLog();
  }
  void TearDown() override {
    ResetHeadless();
    job_running = download_active = 0;
    SetPollHook(nullptr);
  }

  std::string Opl(int version) const { return versions.Opl(version); }
  std::string Pbf(int version) const { return versions.Pbf(version); }

  static void MakeExtract(const std::string& opl, const std::string& pbf, int sequence,
                          const std::string& base, bool sorted) {
    ASSERT_TRUE(MakeReplicatedPbf(opl, pbf, sequence, base, sorted));
  }

  static std::string ChangeFileOnServer(int sequence) {
    return (root / "updates" / ChangeFilePath(sequence)).string();
  }

  void MakeChangeFile(int from, int to) const { ASSERT_TRUE(::MakeChangeFile(versions, from, to)); }

  void ServeState(int version) const { ::ServeState(versions, version); }

  DownloadResult Download(const DownloadChoices& choices = {}) const {
    download_active = 1;
    return DownloadExtract(folder, kName, Url(), choices);
  }

  // The paths of the requests the server has answered since the last clear.
  static std::vector<std::string> RequestedPaths() {
    std::vector<std::string> paths;
    for (const std::string& line : ServerRequests(server)) {
      const std::size_t tab = line.find('\t');
      paths.push_back(line.substr(tab + 1, line.find('\t', tab + 1) - tab - 1));
    }
    return paths;
  }

  void DownloadVersion1() const {
    ServeState(1);
    const DownloadResult first = Download();
    ASSERT_EQ(first.message, "");
    ASSERT_EQ(first.decision, DownloadDecision::Downloaded);
  }

  // The filter's outputs of the job's input, as "temp.osm" and "blitz.osm" hold them.
  std::string FilterOutputs(const std::string& input) const {
    EXPECT_EQ(ConvertExtract(input).message, "");
    EXPECT_EQ(FilterExtract(true).message, "");
    return ReadFileBytes(scratch / kRoadFile) + ReadFileBytes(scratch / kCameraFile);
  }
};

TEST_F(ExtractUpdate, FetchesOnlyTheChangesAndReadsAsTheNewState) {
  DownloadVersion1();
  ServeState(3);
  ClearServerRequests(server);
  const DownloadResult updated = Download();
  ASSERT_EQ(updated.message, "");
  EXPECT_EQ(updated.decision, DownloadDecision::Updated);
  EXPECT_EQ(RequestedPaths(),
            (std::vector<std::string>{"/updates/state.txt", "/updates/000/000/002.osc.gz",
                                      "/updates/000/000/003.osc.gz"}));
  const std::string text = DownloadDecisionText(updated);
  EXPECT_TRUE(text.starts_with("updated by 2 change files (0.0 MB) to 2026-03-01 00:00 UTC"))
      << text;
  EXPECT_EQ(DumpAsRead(target), Dump(Pbf(3)));
  EXPECT_EQ(ExtractDataDate(target), "2026-03-01 00:00 UTC");
  EXPECT_EQ(DownloadedSequenceNumber(target), 3);
  EXPECT_TRUE(ReadFileBytes(target) == ReadFileBytes(Pbf(1)));  // the extract itself untouched
  EXPECT_EQ(FileNamesIn(folder), (std::vector<std::string>{kName, std::string(kName) + ".changes-3",
                                                           std::string(kName) + ".download"}));
  // The filter's outputs, by block ranges and on scratch files, are those of version 3.
  const std::string newer = FilterOutputs(Pbf(3));
  EXPECT_EQ(FilterOutputs(target), newer);
  ForceFilterScratchPath(true);
  EXPECT_EQ(FilterOutputs(target), newer);
  ForceFilterScratchPath(false);

  // Nothing new: one request, and nothing else changes.
  ClearServerRequests(server);
  const DownloadResult again = Download();
  EXPECT_EQ(again.decision, DownloadDecision::Unchanged);
  EXPECT_EQ(DownloadDecisionText(again), "unchanged, not downloaded again");
  EXPECT_EQ(RequestedPaths(), std::vector<std::string>{"/updates/state.txt"});
  EXPECT_EQ(CheckExtractCurrent(Url(), target), ExtractCurrency::Current);
}

TEST_F(ExtractUpdate, KeptChangesGrowStepByStep) {
  DownloadVersion1();
  ServeState(2);
  ASSERT_EQ(Download().decision, DownloadDecision::Updated);
  EXPECT_EQ(DumpAsRead(target), Dump(Pbf(2)));
  EXPECT_EQ(CheckExtractCurrent(Url(), target), ExtractCurrency::Current);
  ServeState(3);
  ClearServerRequests(server);
  EXPECT_EQ(CheckExtractCurrent(Url(), target), ExtractCurrency::Newer);
  const DownloadResult second = Download();
  EXPECT_EQ(second.decision, DownloadDecision::Updated);
  EXPECT_EQ(second.change_files, 1);
  EXPECT_EQ(RequestedPaths(), (std::vector<std::string>{"/updates/state.txt", "/updates/state.txt",
                                                        "/updates/000/000/003.osc.gz"}));
  EXPECT_EQ(DumpAsRead(target), Dump(Pbf(3)));
  EXPECT_FALSE(FileExists(target + ".changes-2"));
  EXPECT_TRUE(FileExists(target + ".changes-3"));
}

// Each reason to fall back: the whole extract is downloaded, the reason named, and no kept
// changes stay behind.
struct FallbackCase {
  const char* name;
  std::function<void(ExtractUpdate&)> arrange;  // after version 1 was downloaded, state 3 served
  const char* reason;                           // a part of the reason
  DownloadChoices choices;
};

std::string Gzip(const std::string& text, const std::string& folder) {
  const std::string plain = folder + "plain.txt";
  WriteText(plain, text);
  EXPECT_TRUE(RunCommand("gzip -f -n " + Quoted(plain)));
  return ReadFileBytes(plain + ".gz");
}

TEST_F(ExtractUpdate, FallsBackToAFullDownloadWithTheReason) {
  const auto damage_second = [](const std::string& bytes) {
    return [bytes](ExtractUpdate&) { WriteText(ChangeFileOnServer(3), bytes); };
  };
  const auto gzipped_second = [](const std::string& xml) {
    return [xml](ExtractUpdate& test) { WriteText(ChangeFileOnServer(3), Gzip(xml, test.made)); };
  };
  const auto state_text = [](const std::string& text) {
    return [text](ExtractUpdate&) { WriteText((root / "updates/state.txt").string(), text); };
  };
  DownloadChoices full;
  full.full_download = true;
  const std::vector<FallbackCase> cases = {
      {"asked", [](ExtractUpdate&) {}, "a full download was asked for", full},
      {"no state",
       [](ExtractUpdate&) { fs::remove(root / "updates/state.txt"); },
       "state.txt is missing on the server (HTTP 404)",
       {}},
      {"state without number",
       state_text("timestamp=2026-03-01T00\\:00\\:00Z\n"),
       "no sequenceNumber",
       {}},
      {"state without timestamp", state_text("sequenceNumber=3\n"), "no timestamp", {}},
      {"state of garbage", state_text("\x01\x02 sequenceNumber=x\n"), "is damaged", {}},
      {"state older",
       state_text("sequenceNumber=0\ntimestamp=2025-01-01T00\\:00\\:00Z\n"),
       "the server's state 0 is older than the file's 1",
       {}},
      {"too many",
       state_text("sequenceNumber=92\ntimestamp=2026-03-01T00\\:00\\:00Z\n"),
       "91 change files would be needed, more than 90",
       {}},
      {"change file missing",
       [](ExtractUpdate&) { fs::remove(ChangeFileOnServer(3)); },
       "/updates/000/000/003.osc.gz is missing on the server (HTTP 404)",
       {}},
      {"truncated gzip",
       [](ExtractUpdate&) {
         std::string bytes = ReadFileBytes(ChangeFileOnServer(3));
         WriteText(ChangeFileOnServer(3), bytes.substr(0, bytes.size() - 9));
       },
       "change file 2 of the update is damaged: the gzip data ends early",
       {}},
      {"not gzip", damage_second("<osmChange/>"), "damaged gzip data", {}},
      {"malformed XML", gzipped_second("<osmChange><modify><node id=\"1\""), "line 1:", {}},
      {"no version",
       gzipped_second("<osmChange><modify><node id=\"1\" lat=\"1\" lon=\"1\"/></modify>"
                      "</osmChange>"),
       "node 1 without a valid version",
       {}},
      {"no id",
       gzipped_second("<osmChange><delete><way version=\"2\"/></delete></osmChange>"),
       "way without a valid id",
       {}},
      {"larger than the extract",
       [](ExtractUpdate& test) {
         std::string noise(static_cast<std::size_t>(FileSize(test.target)) * 2, '\0');
         for (std::size_t i = 0; i < noise.size(); ++i) {
           noise[i] = static_cast<char>((i * 2654435761U) >> 13);
         }
         WriteText(ChangeFileOnServer(3), noise);
       },
       "the change files exceed 40 % of the extract's size",
       {}},
      {"unsorted extract",
       [](ExtractUpdate& test) {
         MakeExtract(test.Opl(1), test.target, 1, UpdatesUrl(), false);
         ReplaceRecordStamp(test.target);
       },
       "the extract is not sorted by type and ID",
       {}},
      {"folder on another host",
       [](ExtractUpdate& test) {
         MakeExtract(test.Opl(1), test.target, 1, "http://192.0.2.1/updates", true);
         ReplaceRecordStamp(test.target);
       },
       "no usable update folder",
       {}},
  };
  for (const FallbackCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder);
    fs::create_directories(folder);
    MakeChangeFile(2, 3);
    DownloadVersion1();
    ServeState(3);
    c.arrange(*this);
    ClearServerRequests(server);
    const DownloadResult result = Download(c.choices);
    ASSERT_EQ(result.message, "");
    EXPECT_EQ(result.decision, DownloadDecision::Downloaded);
    EXPECT_NE(result.not_updated.find(c.reason), std::string::npos) << result.not_updated;
    EXPECT_EQ(DownloadDecisionText(result), "downloaded (not updated: " + result.not_updated + ")");
    EXPECT_TRUE(ReadFileBytes(target) == ReadFileBytes(Pbf(3)));
    EXPECT_EQ(FileNamesIn(folder),
              (std::vector<std::string>{kName, std::string(kName) + ".download"}));
  }
}

TEST_F(ExtractUpdate, KeptChangesAlteredFallBack) {
  DownloadVersion1();
  ServeState(2);
  ASSERT_EQ(Download().decision, DownloadDecision::Updated);
  WriteText(target + ".changes-2", "<osmChange version=\"0.6\"/>\n");
  // A read does not take them for the new state; the next download fetches the whole extract.
  std::vector<OsmChangedObject> changes;
  EXPECT_EQ(LoadKeptChanges(target, changes).outcome, StepOutcome::Failed);
  ServeState(3);
  const DownloadResult result = Download();
  EXPECT_EQ(result.not_updated, "the kept changes are missing or altered");
  EXPECT_EQ(DumpAsRead(target), Dump(Pbf(3)));
  EXPECT_EQ(FileNamesIn(folder),
            (std::vector<std::string>{kName, std::string(kName) + ".download"}));
}

// Cancel while the change files arrive and while they are applied: the old state stays whole,
// with nothing of the update beside it, and the next download updates as if nothing happened.
TEST_F(ExtractUpdate, CancelLeavesTheOldState) {
  for (const bool while_applying : {false, true}) {
    SCOPED_TRACE(while_applying ? "while applying" : "while fetching");
    fs::remove_all(folder);
    fs::create_directories(folder);
    OpenWindowOfARunningJob();
    DownloadVersion1();
    const std::string record = ReadFileBytes(target + ".download");
    ServeState(3);
    DownloadChoices choices;
    if (while_applying) {
      choices.on_apply = [] { UserClick(kExitButton); };
    } else {
      SetPollHook([this, pressed = false]() mutable {
        if (!pressed && FileExists(target + ".update-2.osc.gz")) {
          pressed = true;
          UserClick(kExitButton);
        }
      });
    }
    const DownloadResult cancelled = Download(choices);
    SetPollHook(nullptr);
    EXPECT_EQ(cancelled.outcome, StepOutcome::Cancelled) << cancelled.message;
    EXPECT_EQ(ReadFileBytes(target + ".download"), record);
    EXPECT_EQ(FileNamesIn(folder),
              (std::vector<std::string>{kName, std::string(kName) + ".download"}));
    EXPECT_EQ(DumpAsRead(target), Dump(Pbf(1)));
    OpenWindowOfARunningJob();
    EXPECT_EQ(Download().decision, DownloadDecision::Updated);
    EXPECT_EQ(DumpAsRead(target), Dump(Pbf(3)));
  }
}

// A job stopped between the new store and the record that names it: the store counts for
// nothing, and the next job removes it and updates again.
TEST_F(ExtractUpdate, AStoreNoRecordNamesIsRemoved) {
  DownloadVersion1();
  WriteText(target + ".changes-3", "left by a stopped job");
  WriteText(target + ".changes-3.new", "left by a stopped job");
  EXPECT_EQ(DumpAsRead(target), Dump(Pbf(1)));
  EXPECT_EQ(ExtractDataDate(target), "2026-01-01 00:00 UTC");
  ServeState(3);
  EXPECT_EQ(Download().decision, DownloadDecision::Updated);
  EXPECT_EQ(DumpAsRead(target), Dump(Pbf(3)));
  EXPECT_EQ(FileNamesIn(folder), (std::vector<std::string>{kName, std::string(kName) + ".changes-3",
                                                           std::string(kName) + ".download"}));
}

// The store cannot be written (as on a full disk): the download fails with the store's name and
// the cause, and the old state stays as it was.
TEST_F(ExtractUpdate, AStoreThatCannotBeWrittenLeavesTheOldState) {
  DownloadVersion1();
  const std::string record = ReadFileBytes(target + ".download");
  ServeState(3);
  fs::create_directory(target + ".changes-3.new");  // the store's temporary name is taken
  const DownloadResult result = Download();
  EXPECT_EQ(result.outcome, StepOutcome::Failed);
  EXPECT_EQ(result.message.rfind(target + ".changes-3", 0), 0U) << result.message;
  EXPECT_NE(result.message.find("; the extract stays as it was"), std::string::npos)
      << result.message;
  EXPECT_EQ(ReadFileBytes(target + ".download"), record);
  EXPECT_EQ(DumpAsRead(target), Dump(Pbf(1)));
  EXPECT_FALSE(FileExists(target + ".update-2.osc.gz"));
}

TEST(ServerState, ReadAsTheServersWriteIt) {
  struct Case {
    const char* text;
    std::int64_t sequence;  // -1: refused
    const char* timestamp;
  };
  const Case cases[] = {
      {"#original OSM minutely replication sequence number 5666845\n"
       "timestamp=2023-07-18T20\\:21\\:43Z\nsequenceNumber=3763\n",
       3763, "2023-07-18T20:21:43Z"},
      {"sequenceNumber=7\r\ntimestamp=2026-12-12T21:21:00Z\r\n", 7, "2026-12-12T21:21:00Z"},
      {"! comment\n  sequenceNumber=0\ntimestamp=2026-12-12T21\\:21\\:00Z", 0,
       "2026-12-12T21:21:00Z"},
      {"timestamp=2023-07-18T20\\:21\\:43Z\n", -1, ""},
      {"sequenceNumber=12\n", -1, ""},
      {"sequenceNumber=-4\ntimestamp=2023-07-18T20\\:21\\:43Z\n", -1, ""},
      {"sequenceNumber=12x\ntimestamp=2023-07-18T20\\:21\\:43Z\n", -1, ""},
      {"sequenceNumber=12\ntimestamp=yesterday\n", -1, ""},
      {"sequenceNumber=12\ntimestamp=2023-07-18T20:21:43Z\nmore\n", 12, "2023-07-18T20:21:43Z"},
      {"<html>not found</html>", -1, ""},
      {"", -1, ""},
  };
  for (const Case& c : cases) {
    ServerState state;
    std::string error;
    const bool read = ParseServerState(c.text, state, error);
    EXPECT_EQ(read, c.sequence >= 0) << c.text;
    if (!read) {
      EXPECT_FALSE(error.empty()) << c.text;
      continue;
    }
    EXPECT_EQ(state.sequence, c.sequence) << c.text;
    EXPECT_EQ(state.timestamp, c.timestamp) << c.text;
  }
}

TEST(ChangeFilePath, NineDigitsInThreeFolders) {
  EXPECT_EQ(ChangeFilePath(4321), "000/004/321.osc.gz");
  EXPECT_EQ(ChangeFilePath(0), "000/000/000.osc.gz");
  EXPECT_EQ(ChangeFilePath(123456789), "123/456/789.osc.gz");
}

TEST(UpdateFolderFor, TheHeadersOnTheSameHostElseTheCatalogues) {
  const std::string url = "https://h.example/europe/a-latest.osm.pbf";
  const std::vector<Region> regions = {
      {"a", "A", "europe", url, "https://h.example/europe/a-updates/"},
      {"b", "B", "europe", "https://h.example/europe/b-latest.osm.pbf", ""},
  };
  const std::vector<Region> none;
  struct Case {
    std::string url, header;
    const std::vector<Region>* regions;
    std::string folder;
  };
  const Case cases[] = {
      {url, "https://h.example/europe/a-updates", &none, "https://h.example/europe/a-updates"},
      // An older file's http:// is asked with the address's https://.
      {url, "http://h.example/europe/a-updates", &none, "https://h.example/europe/a-updates"},
      {"http://h.example/a-latest.osm.pbf", "https://h.example/a-updates", &none,
       "http://h.example/a-updates"},
      {url, "https://H.EXAMPLE/europe/a-updates/", &none, "https://H.EXAMPLE/europe/a-updates"},
      // Another host or port: the catalogue's folder, else none.
      {url, "https://elsewhere.example/a-updates", &regions, "https://h.example/europe/a-updates"},
      {url, "https://h.example:8443/a-updates", &none, ""},
      {url, "ftp://h.example/a-updates", &none, ""},
      {url, "", &regions, "https://h.example/europe/a-updates"},
      {"https://h.example/europe/b-latest.osm.pbf", "", &regions, ""},
      {url, "https://h.example/a\nupdates", &none, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UpdateFolderFor(c.url, c.header, *c.regions), c.folder) << c.url << " " << c.header;
  }
}

OsmChangedObject Node(std::int64_t id, std::int64_t version, bool deleted = false,
                      std::int32_t lat = 0) {
  OsmChangedObject node;
  node.id = id;
  node.version = version;
  node.deleted = deleted;
  node.lat = lat;
  return node;
}

// Which entry of several change sets wins, and how the winners go into a read of a file.
TEST(ReduceChanges, NewestSetThenHighestVersionThenDeletion) {
  std::vector<OsmChangedObject> objects = {
      Node(5, 3, false, 1), Node(5, 2, false, 2),  // set 1: the highest version
      Node(6, 2, false, 3), Node(6, 2, true),      // set 1: a deletion wins a tie
      Node(7, 9, false, 4), Node(7, 2, false, 5),  // set 2 beats set 1, whatever the version
      Node(8, 1, true),                            // set 2: a deletion of one the file lacks
      Node(9, 1, false, 6),                        // set 2: a creation
  };
  const std::uint32_t sources[] = {1, 1, 1, 1, 1, 2, 2, 2};
  const std::vector<OsmChangedObject> reduced = ReduceChanges(objects, sources);
  ASSERT_EQ(reduced.size(), 5U);
  EXPECT_EQ(reduced[0].id, 5);
  EXPECT_EQ(reduced[0].lat, 1);
  EXPECT_TRUE(reduced[1].deleted);
  EXPECT_EQ(reduced[2].lat, 5);
  EXPECT_TRUE(reduced[3].deleted);
  EXPECT_EQ(reduced[4].id, 9);

  // The file holds nodes 4, 5, 6 and 10, and a way: 5 replaced, 6 dropped, 8 (absent) no
  // error, 9 inserted before 10; the way passes a read of nodes only untouched.
  std::string seen;
  const OsmObjectHandler note = [&seen](const OsmObject& object) {
    seen += "nwr"[static_cast<int>(object.type)] + std::to_string(object.id) + "@" +
            std::to_string(object.lat) + " ";
    return true;
  };
  ChangeMerge merge = StartChangeMerge(reduced, {.nodes = true, .ways = false, .relations = false});
  for (const std::int64_t id : {4, 5, 6, 10}) {
    OsmObject file_node;
    file_node.id = id;
    file_node.lat = 100;
    ASSERT_TRUE(MergeObject(merge, file_node, note));
  }
  OsmObject way;
  way.type = OsmType::Way;
  way.id = 1;
  ASSERT_TRUE(MergeObject(merge, way, note));
  ASSERT_TRUE(FinishMerge(merge, note));
  EXPECT_EQ(seen, "n4@100 n5@1 n7@5 n9@6 n10@100 w1@0 ");

  // A file out of order stops the merge.
  ChangeMerge unsorted = StartChangeMerge(reduced, {});
  OsmObject later;
  later.id = 10;
  OsmObject earlier;
  earlier.id = 4;
  ASSERT_TRUE(MergeObject(unsorted, later, note));
  EXPECT_FALSE(MergeObject(unsorted, earlier, note));
  EXPECT_TRUE(unsorted.unsorted);
}

}  // namespace
