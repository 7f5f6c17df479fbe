// The filter's state and the parts that its files share: what each output selects, the scan of
// the input, the keep rules, the writing of the outputs, and the two ways through the input (by
// block ranges for a sorted PBF file, else on scratch files). Private to acquire/.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "acquire/acquire.h"
#include "acquire/filter_node_store.h"
#include "acquire/filter_output.h"
#include "acquire/filter_spool.h"
#include "acquire/id_set.h"
#include "acquire/kept_changes.h"
#include "acquire/pbf_layout.h"
#include "platform/osm.h"

// The two kinds of input the filter reads.
enum class OsmInputFormat { Pbf, Xml };

struct Selection {
  bool cameras = false;  // the speed-camera rules; else the road rules, which drop relations
  IdSet nodes;           // nodes that kept ways and relations use
  ElementStore ways, relations;
  std::unordered_set<std::int64_t> taken_relations;   // relations whose members are taken
  std::unordered_set<std::int64_t> wanted_relations;  // members of those, not yet taken
  std::unordered_set<std::int64_t> member_ways;       // ways they name, not yet kept
};

// An object of a block at the boundary of two ranges, decoded by the first pass that read the
// block and held for the pass of its type.
struct HeldObject {
  std::size_t block = 0;  // the block's position in the file
  OsmChangedObject object;
};

struct OsmScan {
  bool active = false;
  std::string input_path;
  OsmInputFormat format = OsmInputFormat::Pbf;
  std::string folder;
  NodeStore nodes;
  Selection roads, cameras;
  std::vector<std::pair<std::int64_t, std::int64_t>> relation_edges;  // parent, member
  std::optional<OsmBounds> bounds;
  std::string error;       // a scratch file that failed
  bool on_blocks = false;  // a sorted PBF file, read by block ranges
  PbfLayout layout;
  ObjectSpool relations;         // the block path's first step: every relation
  ObjectSpool kept_ways;         // the ways the outputs keep, from the first step to the writing
  std::vector<HeldObject> held;  // objects of boundary blocks, until the pass of their type
  // What an update kept beside a downloaded extract, merged into every pass over it.
  std::vector<OsmChangedObject> changes;
};

// ---- osm_filter.cpp: the scan of the current input ----

// What the two outputs keep, as osmfilter keeps it with --keep="highway=<road classes>"
// --drop-relations and with --keep="highway=speed_camera" --keep-relations="type=enforcement":
// "temp.osm" keeps the ways and nodes tagged with one of the 15 road classes and drops
// relations; "blitz.osm" keeps what is tagged highway=speed_camera and the relations tagged
// type=enforcement. Both keep the members of the relations they select, recursively (nodes,
// ways and their nodes, relations), and every node of every way they keep. Output is sorted:
// nodes by ID, then ways, then relations.

// The first pass: learns which nodes, ways and relations the outputs need. A PBF file sorted
// by type and ID is read without its nodes, its kept ways spooled compactly (in a scratch file
// only beyond a megabyte); any other input stores
// every node compactly in a scratch file in `folder` and the lines of the ways each output
// keeps in others.
StepResult ScanOsmInput(const std::string& input_path, OsmInputFormat format,
                        const std::string& folder, const StepProgress& progress);
// The rest: "temp.osm" and, when asked, "blitz.osm" in `folder`. For a sorted PBF file from
// its node blocks and the spooled ways (when the node blocks prove not to be sorted after all,
// the outputs begun are removed and both steps run again on the scratch path); otherwise after a
// pass over the relations and one over the ways when kept relations name members that went by
// before them. Ends the scan whatever happens; on failure or stop no output is left behind.
StepResult WriteFilteredOutputs(bool with_speed_cameras, const StepProgress& progress);
// A seam for the tests: true makes every later scan of a PBF file take the scratch path
// (every node in a scratch file), which .osm files and unsorted PBF files take; false (the
// default) reads a PBF file sorted by type and ID by block ranges, with no scratch file.
void ForceFilterScratchPath(bool force);
// The road classes of "temp.osm" (the values of highway= it keeps).
bool IsRoadClass(std::string_view highway_value);

// The input being filtered, between ScanOsmInput and the end of WriteFilteredOutputs.
extern OsmScan scan;
// True: every PBF file takes the scratch path (a seam for the tests).
extern bool force_scratch_path;
// The road nodes written by the filter that finished since the last scan began.
extern std::int64_t road_nodes_written;

// ---- filter_rules.cpp: what each output keeps ----

// The keep rule of an output for an object by its own tags.
bool SelectsByTags(const Selection& selection, OsmType type, std::span<const OsmTag> tags);
// The first scratch file that failed gives the step's message.
void NoteFailure(const ScratchFile& file);
// The way into the output's store, its nodes wanted.
void KeepWay(Selection& selection, const OsmObject& way);
// Takes a relation into an output: its members are selected, and the camera output keeps
// the relation itself.
void TakeRelation(Selection& selection, const OsmObject& relation);
// A way goes into an output by its tags (first pass only: later passes see it again) or as
// the member of a relation taken before.
void OfferWay(Selection& selection, const OsmObject& way, bool first_pass);
// A relation is taken by its tags (first pass only) or as the member of a relation taken before.
void OfferRelation(Selection& selection, const OsmObject& relation, bool first_pass);
// The scratch path's first pass over one object: a node stored, a way or relation offered to
// both outputs. False once a scratch file failed.
bool ScanObject(const OsmObject& object);
// Every relation below a taken one, through relations taken or not, joins wanted_relations.
void WantDescendants(Selection& selection);
// Member ways that the output keeps already by their tags need no further pass.
void DropWaysKeptByTags(Selection& selection);
// The outputs a job writes: the roads, and with speed cameras the cameras too.
std::vector<Selection*> Selections(bool with_speed_cameras);
// Whether the output keeps the way: by its tags or as a relation's member.
bool KeepsWay(const Selection& selection, const OsmObject& way);
// Empty, for the next input.
void ResetSelection(Selection& selection, bool cameras);
// Whether an output still wants something: wanted_relations or member_ways.
template <typename Wanted>
bool AnyWants(const std::vector<Selection*>& selections, Wanted Selection::*wanted) {
  return std::any_of(selections.begin(), selections.end(), [wanted](const Selection* selection) {
    return !(selection->*wanted).empty();
  });
}

// ---- filter_writing.cpp: the outputs, on either path ----

// Whether the output keeps the node: a member of what it keeps, or by its own tags.
bool KeepsNode(const Selection& selection, std::int64_t id, std::span<const OsmTag> tags);
// A node into an output that keeps it, in order or into its unsorted store.
void WriteNode(Selection& selection, XmlOutput& output, std::int64_t id, std::int32_t lat,
               std::int32_t lon, std::span<const OsmTag> tags);
// The rest of one output after the nodes: its unsorted nodes, ways, relations and footer.
Written FinishOutput(Selection& selection, XmlOutput& output, WriteProgress& progress);
// Every output begun closed and deleted.
void RemoveOutputs(std::vector<XmlOutput>& outputs);
// Why the writing failed: a scratch file, else the first output that could not be written.
std::string WriteFailure(const std::vector<XmlOutput>& outputs);
// "temp.osm" or "blitz.osm" created in the scan's folder, with its header.
bool OpenOutput(Selection& selection, XmlOutput& output);
// The step's result; after a failure or stop no output is left behind.
StepResult EndWriting(Written written, std::vector<XmlOutput>& outputs);

// ---- filter_scratch.cpp: the scratch path ----

// The node store and the outputs' way and relation stores, in `folder`.
bool OpenScratchFiles(const std::string& folder);
// One read of the whole input, of the given types.
OsmReadResult ReadInput(OsmTypes types, const OsmObjectHandler& handle,
                        const StepProgress& progress);
// A failed or stopped read as the step's result; nothing when the read went through.
std::optional<StepResult> ReadPassOutcome(const OsmReadResult& read);
// The passes that fetch relations and ways a sorted file had passed before they were wanted.
std::optional<StepResult> FetchLateMembers(const std::vector<Selection*>& selections,
                                           const StepProgress& progress);
// Writes every output: header, nodes, ways, relations (camera output only), footer.
StepResult WriteOutputs(const std::vector<Selection*>& selections, const StepProgress& report);

// ---- filter_blocks.cpp: the block path ----

// The first step on the block path: the relation blocks, then the way blocks, one pass each.
// Nothing when the file is not sorted after all.
std::optional<StepResult> ScanRelationsAndWays(const StepProgress& report);
// The writing step on the block path. Nothing when the node blocks turned out not to be
// sorted: the outputs begun are then removed.
std::optional<StepResult> WriteOutputsFromBlocks(const std::vector<Selection*>& selections,
                                                 const StepProgress& report);
