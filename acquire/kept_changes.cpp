// The kept changes beside a downloaded extract: their store, its check against the record, and
// the merge that makes every read of the extract see the state the record names.
#include "acquire/kept_changes.h"

#include <algorithm>
#include <filesystem>
#include <numeric>
#include <tuple>

#include "platform/files.h"
#include "platform/md5.h"

namespace {

// The store is written by this tool, but read back whole: a store larger than this is no store
// of ours.
constexpr std::size_t kStoreLimit = std::size_t{4} << 30;

// The enumerator's value ranks the types, so the order check, Before and ReduceChanges all compare
// types the same way.
int KindOf(OsmType type) {
  return static_cast<int>(type);
}

// Whether the change lies before (type, id) in the file's order.
bool Before(const OsmChangedObject& change, int kind, std::int64_t id) {
  // Strictly before: a change at the same type and ID is not before, so MergeObject can still
  // treat it as the object's replacement.
  const int change_kind = KindOf(change.type);
  return change_kind < kind || (change_kind == kind && change.id < id);
}

// Hex MD5 of the whole store, compared with the record's "changes-md5".
std::string StoreMd5(std::string_view bytes) {
  Md5 md5;
  Md5Add(md5, bytes);
  return Md5Hex(md5);
}

// The folder keeps its slash so a file name can be appended: "maps/de.pbf" gives "maps/", a bare
// "de.pbf" gives an empty string.
std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// "maps/de.pbf" gives "de.pbf"; a path without a slash is its own name.
std::string NameOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Delivers a change unless it is a deletion or of a type the read does not want.
bool Deliver(ChangeMerge& merge, const OsmChangedObject& change, const OsmObjectHandler& handle) {
  // A deletion or an unwanted type is consumed but yields nothing, and true lets the merge go on;
  // merge.tags and merge.members serve as the view's storage, reused for every delivery.
  if (change.deleted || !WantsType(merge.types, change.type)) return true;
  return handle(ViewOfChangedObject(change, merge.tags, merge.members));
}

}  // namespace

// ("de.pbf", 42) gives "de.pbf.changes-42".
std::string KeptChangesPath(const std::string& extract, std::int64_t sequence) {
  return extract + std::string(kKeptChangesInfix) + std::to_string(sequence);
}

bool RecordNamesKeptChanges(const Record& record) {
  // A "changes" entry with an empty value counts as naming no store.
  return !RecordValue(record, "changes").empty();
}

bool KeptChangesIntact(const std::string& extract, const Record& record) {
  // The cheap checks come first (record, then size), and the whole store is read and hashed only
  // when they pass; a negative size is rejected before the file is touched.
  if (!RecordNamesKeptChanges(record) || !RecordDescribesFile(extract, record)) return false;
  const std::string store = FolderOf(extract) + RecordValue(record, "changes");
  const std::int64_t size = RecordNumber(record, "changes-size");
  if (size < 0 || FileSize(store) != size) return false;
  std::string bytes;
  return ReadWholeFile(store, bytes, kStoreLimit) &&
         StoreMd5(bytes) == RecordValue(record, "changes-md5");
}

// Cleared first, so every return, done or failed, leaves no stale objects.
StepResult LoadKeptChanges(const std::string& extract, std::vector<OsmChangedObject>& objects) {
  objects.clear();
  const Record record = ReadRecord(extract + std::string(kRecordSuffix));
  // No store named, or a record that no longer describes the extract: done with no changes, and
  // the extract is read as it is.
  if (!RecordNamesKeptChanges(record) || !RecordDescribesFile(extract, record)) return {};
  const std::string store = FolderOf(extract) + RecordValue(record, "changes");
  std::string bytes;
  if (!ReadWholeFile(store, bytes, kStoreLimit) ||
      FileSize(store) != RecordNumber(record, "changes-size") ||
      StoreMd5(bytes) != RecordValue(record, "changes-md5")) {
    return Failure(store + ": the changes kept for " + extract +
                   " are missing or altered; the next download of the extract fetches it whole");
  }
  std::string error;
  if (!ParseOsmChange(bytes, objects, error)) {
    // A store that parsed only in part is dropped whole, so no read merges half of it.
    objects.clear();
    return Failure(store + ": " + error);
  }
  return {};
}

void RemoveKeptChangesBut(const std::string& extract, const std::string& keep) {
  const std::string name = NameOf(extract);
  const std::string stores = name + std::string(kKeptChangesInfix);
  const std::string updates = name + std::string(kUpdateFileInfix);
  std::error_code error;
  std::string folder = FolderOf(extract);
  // An extract without a folder lists the current one.
  if (folder.empty()) folder = "./";
  // The error_code overloads end the listing quietly on an error, so the removal does what it can
  // and never throws.
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    const std::string file = it->path().filename().string();
    // The prefix, as in "de.pbf.changes-", matches every sequence; `keep` is compared with the
    // bare file name, and an empty `keep` spares none.
    const bool store = file.starts_with(stores) && file != keep;
    const bool update = file.starts_with(updates) && file.ends_with(kChangeFileSuffix);
    if (store || update) DeleteFile(it->path().string());
  }
}

ExtractState ReadExtractState(const std::string& extract) {
  const Record record = ReadRecord(extract + std::string(kRecordSuffix));
  // The record's sequence counts only while its store is intact; otherwise the extract reports the
  // older state of its header.
  if (KeptChangesIntact(extract, record)) {
    return {RecordNumber(record, "sequence"), RecordValue(record, "timestamp")};
  }
  PbfReplication header = ReadPbfReplication(extract);
  return {header.sequence, std::move(header.timestamp)};
}

std::vector<OsmChangedObject> ReduceChanges(std::vector<OsmChangedObject>& objects,
                                            std::span<const std::uint32_t> sources) {
  // Indices are sorted instead of objects so that sources[i] stays paired with objects[i].
  std::vector<std::size_t> order(objects.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Within one type and ID the ranks rise by set, then version, then deletion (false before true),
  // so the last of each run wins: for way 7 as set 0 v3, set 1 v2 and set 1 v2 deleted, the
  // deletion is kept.
  const auto rank = [&](std::size_t i) {
    const OsmChangedObject& object = objects[i];
    return std::tuple(KindOf(object.type), object.id, sources[i], object.version, object.deleted);
  };
  std::ranges::sort(order, [&](std::size_t a, std::size_t b) { return rank(a) < rank(b); });
  std::vector<OsmChangedObject> reduced;
  for (std::size_t k = 0; k < order.size(); ++k) {
    const OsmChangedObject& object = objects[order[k]];
    const bool last_of_its_key = k + 1 == order.size() ||
                                 objects[order[k + 1]].type != object.type ||
                                 objects[order[k + 1]].id != object.id;
    // Moves out of `objects`; the moved-from entries are why `objects` is cleared afterwards.
    if (last_of_its_key) reduced.push_back(std::move(objects[order[k]]));
  }
  objects.clear();
  return reduced;
}

ChangeMerge StartChangeMerge(std::span<const OsmChangedObject> changes, OsmTypes types) {
  ChangeMerge merge;
  merge.changes = changes;
  merge.types = types;
  return merge;
}

bool MergeObject(ChangeMerge& merge, const OsmObject& object, const OsmObjectHandler& handle) {
  // Types the read does not want bypass both the order check and the changes.
  if (!WantsType(merge.types, object.type)) return handle(object);
  const int kind = KindOf(object.type);
  // An equal ID also breaks the order; the flag lets ReadPbfWithChanges report it, and false makes
  // the reader stop.
  if (kind < merge.last_type || (kind == merge.last_type && object.id <= merge.last_id)) {
    merge.unsorted = true;
    return false;
  }
  merge.last_type = kind;
  merge.last_id = object.id;
  // Changes lying before this object go out first: new objects, or changes to objects the file
  // lacks.
  while (merge.next < merge.changes.size() && Before(merge.changes[merge.next], kind, object.id)) {
    if (!Deliver(merge, merge.changes[merge.next++], handle)) return false;
  }
  if (merge.next < merge.changes.size()) {
    const OsmChangedObject& change = merge.changes[merge.next];
    // A change at the same type and ID replaces the file's object, or removes it when it is a
    // deletion.
    if (change.type == object.type && change.id == object.id) {
      ++merge.next;
      return Deliver(merge, change, handle);
    }
  }
  return handle(object);
}

bool FinishMerge(ChangeMerge& merge, const OsmObjectHandler& handle) {
  // Changes beyond the file's last object, such as new objects with higher IDs.
  while (merge.next < merge.changes.size()) {
    if (!Deliver(merge, merge.changes[merge.next++], handle)) return false;
  }
  return true;
}

std::string UnsortedForChangesError(const std::string& path) {
  return path +
         ": the file is not sorted by type and ID, so the changes kept beside it cannot "
         "be merged; delete " +
         path + std::string(kRecordSuffix) + " to download it whole again";
}

OsmReadResult ReadPbfWithChanges(const std::string& path, std::span<const OsmChangedObject> changes,
                                 OsmTypes types, const OsmObjectHandler& handle,
                                 const OsmReadProgress& progress) {
  // Without changes the file is read as it is, with no order check.
  if (changes.empty()) return ReadPbfFile(path, types, handle, progress);
  ChangeMerge merge = StartChangeMerge(changes, types);
  OsmReadResult read = ReadPbfFile(
      path, types, [&](const OsmObject& object) { return MergeObject(merge, object, handle); },
      progress);
  // The merge's own false stopped the read, so this is reported as an error, not as a stop.
  if (merge.unsorted) {
    read.stopped = false;
    read.error = UnsortedForChangesError(path);
  } else if (read.error.empty() && !read.stopped && !FinishMerge(merge, handle)) {
    read.stopped = true;
  }
  return read;
}
