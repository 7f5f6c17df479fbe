// The changes an update keeps beside a downloaded extract, and their merge into every read of
// it. The extract itself is never rewritten: "<name>.changes-<N>" holds every object that
// changed since the file's own state, one entry per object sorted by type and ID, and the
// record "<name>.download" names it with the state it brings (sequence N and its timestamp).
// Private to acquire/.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "acquire/download.h"
#include "platform/osm.h"

constexpr std::string_view kKeptChangesInfix = ".changes-";
// The change files of an update on their way, beside the extract: "<name>.update-<N>.osc.gz".
constexpr std::string_view kUpdateFileInfix = ".update-";
constexpr std::string_view kChangeFileSuffix = ".osc.gz";

// ---- kept_changes.cpp ----

// "<extract>.changes-<sequence>".
std::string KeptChangesPath(const std::string& extract, std::int64_t sequence);
// Whether the record names a store of kept changes (whatever its state on the disk).
bool RecordNamesKeptChanges(const Record& record);
// Whether the record still describes the extract and the store it names is there with the
// size and MD5 the record gives.
bool KeptChangesIntact(const std::string& extract, const Record& record);
// The objects of the store that the record beside `extract` names: none when it names none.
// Failed, naming the store, when it is missing, altered or cannot be read.
StepResult LoadKeptChanges(const std::string& extract, std::vector<OsmChangedObject>& objects);
// Every "<name>.changes-*" beside the extract but `keep` (a file name, or empty), and every
// change file an update left on its way.
void RemoveKeptChangesBut(const std::string& extract, const std::string& keep);
// The state an extract holds as its reads see it: the record's when it names intact kept
// changes, else the file header's.
struct ExtractState {
  std::int64_t sequence = -1;
  std::string timestamp;
};
ExtractState ReadExtractState(const std::string& extract);

// The objects of several change sets, `sources[i]` telling which set objects[i] came from
// (later sets are newer), reduced to one entry per object sorted by type and ID: the newest
// set's entry, within a set the highest version, a deletion winning a tie.
std::vector<OsmChangedObject> ReduceChanges(std::vector<OsmChangedObject>& objects,
                                            std::span<const std::uint32_t> sources);

// The merge of kept changes into one read of a file sorted by type and ID: objects of the
// types the read wants are taken from the changes where these name them, deleted ones left
// out, new ones inserted in ID order. Objects of other types pass unchanged.
struct ChangeMerge {
  std::span<const OsmChangedObject> changes;
  OsmTypes types;
  std::size_t next = 0;
  int last_type = -1;
  std::int64_t last_id = 0;
  bool unsorted = false;  // the file broke its order: the merge stopped the read
  std::vector<OsmTag> tags;
  std::vector<OsmMember> members;
};
ChangeMerge StartChangeMerge(std::span<const OsmChangedObject> changes, OsmTypes types);
// One object of the file: the changes before it, then it or what replaces it. False when the
// handler stops the read or the file is not in order.
bool MergeObject(ChangeMerge& merge, const OsmObject& object, const OsmObjectHandler& handle);
// After the file's last object: the changes after it. False when the handler stops.
bool FinishMerge(ChangeMerge& merge, const OsmObjectHandler& handle);
// A read through the merge: ReadPbfFile's result, with an error for a file out of order and the
// changes after the file's last object delivered.
OsmReadResult ReadPbfWithChanges(const std::string& path, std::span<const OsmChangedObject> changes,
                                 OsmTypes types, const OsmObjectHandler& handle,
                                 const OsmReadProgress& progress);
// The error of a merged read of `path` whose file broke its order.
std::string UnsortedForChangesError(const std::string& path);
