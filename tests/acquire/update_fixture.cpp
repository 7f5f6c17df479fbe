/*
 * Builds a small updatable extract. Three versions of the objects are written as text lines, each
 * padded with untagged nodes, and each is turned into a PBF carrying replication headers. Change
 * files are then derived from version 1 to 2 and from 2 to 3 into the served updates folder.
 * ServeState publishes one version as the served extract along with a matching state.txt.
 * MakeUpdatableExtract has to run first, since ServeState copies the PBF it made.
 */
#include "acquire/update_fixture.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "acquire/download.h"
#include "support/osm_data.h"

namespace {

namespace fs = std::filesystem;

// Version 1 of the extract: roads, a camera and its enforcement relation.
constexpr char kVersion1[] =
    "n1 v1 dV t2026-01-01T00:00:00Z T x8.0 y47.0\n"
    "n2 v1 dV t2026-01-01T00:00:00Z T x8.001 y47.0\n"
    "n3 v1 dV t2026-01-01T00:00:00Z T x8.002 y47.0\n"
    "n4 v1 dV t2026-01-01T00:00:00Z T x8.003 y47.001\n"
    "n5 v1 dV t2026-01-01T00:00:00Z T x8.004 y47.002\n"
    "n6 v1 dV t2026-01-01T00:00:00Z T x8.005 y47.003\n"
    "n7 v1 dV t2026-01-01T00:00:00Z Thighway=speed_camera x8.0015 y47.0001\n"
    "w10 v1 dV t2026-01-01T00:00:00Z Thighway=primary,maxspeed=50 Nn1,n2,n3\n"
    "w11 v1 dV t2026-01-01T00:00:00Z Thighway=residential Nn3,n4\n"
    "w12 v1 dV t2026-01-01T00:00:00Z Thighway=secondary Nn4,n5\n"
    "r20 v1 dV t2026-01-01T00:00:00Z Ttype=enforcement,enforcement=maxspeed Mn7@device,w10@\n";

// Version 2: a maxspeed changed, a node moved, a way and its node deleted, a way created.
constexpr char kVersion2[] =
    "n1 v1 dV t2026-01-01T00:00:00Z T x8.0 y47.0\n"
    "n2 v1 dV t2026-01-01T00:00:00Z T x8.001 y47.0\n"
    "n3 v1 dV t2026-01-01T00:00:00Z T x8.002 y47.0\n"
    "n4 v2 dV t2026-02-01T00:00:00Z T x8.0035 y47.0015\n"
    "n6 v1 dV t2026-01-01T00:00:00Z T x8.005 y47.003\n"
    "n7 v1 dV t2026-01-01T00:00:00Z Thighway=speed_camera x8.0015 y47.0001\n"
    "n30 v1 dV t2026-02-01T00:00:00Z T x8.01 y47.01\n"
    "w10 v2 dV t2026-02-01T00:00:00Z Thighway=primary,maxspeed=70 Nn1,n2,n3\n"
    "w11 v1 dV t2026-01-01T00:00:00Z Thighway=residential Nn3,n4\n"
    "w31 v1 dV t2026-02-01T00:00:00Z Thighway=service Nn6,n30\n"
    "r20 v1 dV t2026-01-01T00:00:00Z Ttype=enforcement,enforcement=maxspeed Mn7@device,w10@\n";

// Version 3: the maxspeed changed again, a way and a camera added, the relation's member
// changed, and what version 2 created deleted again.
constexpr char kVersion3[] =
    "n1 v1 dV t2026-01-01T00:00:00Z T x8.0 y47.0\n"
    "n2 v1 dV t2026-01-01T00:00:00Z T x8.001 y47.0\n"
    "n3 v1 dV t2026-01-01T00:00:00Z T x8.002 y47.0\n"
    "n4 v2 dV t2026-02-01T00:00:00Z T x8.0035 y47.0015\n"
    "n6 v1 dV t2026-01-01T00:00:00Z T x8.005 y47.003\n"
    "n7 v1 dV t2026-01-01T00:00:00Z Thighway=speed_camera x8.0015 y47.0001\n"
    "n8 v1 dV t2026-03-01T00:00:00Z T x8.006 y47.004\n"
    "n9 v1 dV t2026-03-01T00:00:00Z Thighway=speed_camera x8.0025 y47.0002\n"
    "w10 v3 dV t2026-03-01T00:00:00Z Thighway=primary,maxspeed=80 Nn1,n2,n3\n"
    "w11 v1 dV t2026-01-01T00:00:00Z Thighway=residential Nn3,n4\n"
    "w13 v1 dV t2026-03-01T00:00:00Z Thighway=tertiary Nn6,n8\n"
    "r20 v2 dV t2026-03-01T00:00:00Z Ttype=enforcement,enforcement=maxspeed Mn9@device,w10@\n";

// Entry 0 is unused, so a version number indexes this table directly.
constexpr const char* kStamps[] = {"", "2026-01-01T00:00:00Z", "2026-02-01T00:00:00Z",
                                   "2026-03-01T00:00:00Z"};

// Untagged nodes that no change touches, so that the extract outweighs its change files as a
// real one does (an update falls back when the changes exceed 40 % of the extract's size).
std::string PaddingNodes() {
  // Produces 3000 nodes with IDs 1000 to 3999, all above the versions' own node IDs. Their tag and
  // coordinates come from a 32-bit product of the ID that wraps modulo 2^32. Both remainders stay
  // below 1000000, so they fill the six %06u digits.
  std::string text;
  for (std::uint32_t id = 1000; id < 4000; ++id) {
    const std::uint32_t hash = id * 2654435761U;  // places and tags that do not compress away
    char line[128];
    std::snprintf(line, sizeof line, "n%u v1 dV t2026-01-01T00:00:00Z Tref=%08x x8.%06u y47.%06u\n",
                  id, hash, hash % 999983, (hash >> 8) % 999979);
    text += line;
  }
  return text;
}

// The version's objects with the padding nodes after its own nodes, in the order of a sorted
// extract.
std::string WithPadding(std::string_view version) {
  // find("\nw") + 1 is the start of the first way line, so the padding lands after the last of the
  // version's nodes and before its ways. This keeps nodes sorted by ID ahead of ways.
  const std::size_t ways = version.find("\nw") + 1;
  return std::string(version.substr(0, ways)) + PaddingNodes() + std::string(version.substr(ways));
}

void WriteText(const std::string& path, std::string_view text) {
  fs::create_directories(fs::path(path).parent_path());
  // The temporary stream is flushed and closed at the end of the statement.
  std::ofstream(path, std::ios::binary) << text;
}

std::string Quoted(const std::string& text) {
  return "'" + text + "'";
}

}  // namespace

std::string_view VersionText(int version) {
  // Only 1 and 2 are matched, and every other number gives version 3.
  return version == 1 ? kVersion1 : version == 2 ? kVersion2 : kVersion3;
}

std::string_view VersionStamp(int version) {
  return kStamps[version];
}

std::string UpdatableExtract::Opl(int version) const {
  return made + "/v" + std::to_string(version) + ".opl";
}

std::string UpdatableExtract::Pbf(int version) const {
  return made + "/v" + std::to_string(version) + ".osm.pbf";
}

std::string UpdatableExtract::ChangeFileOnServer(int sequence) const {
  return served + "/updates/" + ChangeFilePath(sequence);
}

bool MakeReplicatedPbf(const std::string& opl, const std::string& pbf, int sequence,
                       const std::string& base_url, bool sorted) {
  // Each text version becomes a PBF whose header carries the replication sequence number, the
  // matching entry of kStamps and the base URL. The URL option is quoted as one whole shell word.
  std::string command =
      "osmium cat -O -o " + Quoted(pbf) + " " + Quoted(opl) +
      " --output-header=osmosis_replication_sequence_number=" + std::to_string(sequence) +
      " --output-header=osmosis_replication_timestamp=" + kStamps[sequence] + " " +
      Quoted("--output-header=osmosis_replication_base_url=" + base_url);
  // The sorting header is added only when requested, so a test can build a PBF that does not claim
  // sorted order.
  if (sorted) command += " --output-header=sorting=Type_then_ID";
  return RunCommand(command);
}

// The change from one text version to another is written where the server publishes sequence `to`.
bool MakeChangeFile(const UpdatableExtract& extract, int from, int to) {
  const std::string path = extract.ChangeFileOnServer(to);
  fs::create_directories(fs::path(path).parent_path());
  return RunCommand("osmium derive-changes --increment-version -O -o " + Quoted(path) + " " +
                    Quoted(extract.Opl(from)) + " " + Quoted(extract.Opl(to)));
}

bool MakeUpdatableExtract(const UpdatableExtract& extract) {
  fs::create_directories(extract.made);
  // Removing the old updates folder stops change files from an earlier build from staying on the
  // server.
  fs::remove_all(extract.served + "/updates");
  for (int version = 1; version <= 3; ++version) {
    WriteText(extract.Opl(version), WithPadding(VersionText(version)));
    if (!MakeReplicatedPbf(extract.Opl(version), extract.Pbf(version), version, extract.updates_url,
                           true)) {
      return false;
    }
  }
  // The && means the second change file is made only when the first succeeds.
  return MakeChangeFile(extract, 1, 2) && MakeChangeFile(extract, 2, 3);
}

void ServeState(const UpdatableExtract& extract, int version) {
  // The version's PBF replaces the served extract under kUpdatableName.
  fs::copy_file(extract.Pbf(version), extract.served + "/" + kUpdatableName,
                fs::copy_options::overwrite_existing);
  std::string stamp(kStamps[version]);
  // Inserting a backslash moves the colon one place right, so the search resumes two places on.
  // "12:34" becomes "12\:34".
  for (std::size_t at = 0; (at = stamp.find(':', at)) != std::string::npos; at += 2) {
    stamp.insert(at, "\\");
  }
  // The state file holds a fixed '#' comment line, then the escaped timestamp and the version as
  // the sequence number.
  WriteText(extract.served + "/updates/state.txt",
            "#Sun Mar 01 00:00:00 UTC 2026\ntimestamp=" + stamp +
                "\nsequenceNumber=" + std::to_string(version) + "\n");
}
