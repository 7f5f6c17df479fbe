// A small extract that its server keeps current by change files: three versions as OPL text,
// each as a sorted .pbf whose header states its replication sequence number, time and update
// folder, and the change files between them as the server publishes them. Made with
// osmium-tool (tests only).
#pragma once

#include <string>
#include <string_view>

inline constexpr char kUpdatableName[] = "town-latest.osm.pbf";

// The three versions of the extract, as OPL text: version 1 as downloaded first, version 2 and
// 3 the server's later states (sequence numbers 2 and 3).
std::string_view VersionText(int version);
// The replication timestamp of a version's state ("2026-03-01T00:00:00Z").
std::string_view VersionStamp(int version);

// Where the versions are made, and the folder the stand-in server serves.
struct UpdatableExtract {
  std::string made;         // v<N>.opl and v<N>.osm.pbf
  std::string served;       // the extract as /files/<name>, its update folder as /updates/
  std::string updates_url;  // the update folder's address on the server

  std::string Opl(int version) const;
  std::string Pbf(int version) const;
  // The change file that leads to `sequence` in the served update folder.
  std::string ChangeFileOnServer(int sequence) const;
};

// The versions' OPL (with untagged padding nodes, so that the extract outweighs its change
// files as a real one does), their .pbf files, and the change files 1→2 and 2→3 on the server.
// False when osmium-tool fails.
bool MakeUpdatableExtract(const UpdatableExtract& extract);
// A .pbf of the OPL text with the three header fields, sorted or not.
bool MakeReplicatedPbf(const std::string& opl, const std::string& pbf, int sequence,
                       const std::string& base_url, bool sorted);
// The change file from one version to another in the served update folder.
bool MakeChangeFile(const UpdatableExtract& extract, int from, int to);
// The server at a state: its extract is that version, its state.txt names it as the servers
// write it (colons escaped, a comment first).
void ServeState(const UpdatableExtract& extract, int version);
