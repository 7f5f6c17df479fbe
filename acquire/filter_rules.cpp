// What each of the filter's outputs keeps: "temp.osm" the roads, "blitz.osm" the speed cameras
// and the enforcement relations, each with the members of the relations it takes and the nodes
// of the ways it keeps.
#include <algorithm>
#include <unordered_map>

#include "acquire/osm_filter.h"
#include "platform/scratch_file.h"

namespace {

bool HasTag(std::span<const OsmTag> tags, std::string_view key, std::string_view value) {
  return std::any_of(tags.begin(), tags.end(),
                     [&](const OsmTag& tag) { return tag.key == key && tag.value == value; });
}

bool IsRoad(std::span<const OsmTag> tags) {
  return std::any_of(tags.begin(), tags.end(), [](const OsmTag& tag) {
    return tag.key == "highway" && IsRoadClass(tag.value);
  });
}

bool IsSpeedCamera(std::span<const OsmTag> tags) {
  return HasTag(tags, "highway", "speed_camera");
}

}  // namespace

// The keep rule of an output for an object by its own tags.
bool SelectsByTags(const Selection& selection, OsmType type, std::span<const OsmTag> tags) {
  if (!selection.cameras) return IsRoad(tags);
  return IsSpeedCamera(tags) || (type == OsmType::Relation && HasTag(tags, "type", "enforcement"));
}

void NoteFailure(const ScratchFile& file) {
  if (scan.error.empty()) scan.error = ScratchErrorText(file);
}

void KeepWay(Selection& selection, const OsmObject& way) {
  for (const std::int64_t ref : way.refs) AddId(selection.nodes, ref);
  BeginElement(selection.ways, way.id);
  AppendWayXml(selection.ways.pending, way.id, way.refs, way.tags);
  if (!EndElement(selection.ways)) NoteFailure(selection.ways.file);
}

// Takes a relation into an output: its members are selected, and the camera output keeps
// the relation itself.
void TakeRelation(Selection& selection, const OsmObject& relation) {
  if (!selection.taken_relations.insert(relation.id).second) return;
  selection.wanted_relations.erase(relation.id);
  for (const OsmMember& member : relation.members) {
    switch (member.type) {
      case OsmType::Node:
        AddId(selection.nodes, member.ref);
        break;
      case OsmType::Way:
        selection.member_ways.insert(member.ref);
        break;
      case OsmType::Relation:
        if (!selection.taken_relations.contains(member.ref)) {
          selection.wanted_relations.insert(member.ref);
        }
        break;
    }
  }
  if (!selection.cameras) return;
  BeginElement(selection.relations, relation.id);
  AppendRelationXml(selection.relations.pending, relation.id, relation.members, relation.tags);
  if (!EndElement(selection.relations)) NoteFailure(selection.relations.file);
}

// A way goes into an output by its tags (first pass only: later passes see it again) or as
// the member of a relation taken before.
void OfferWay(Selection& selection, const OsmObject& way, bool first_pass) {
  const bool by_tags = SelectsByTags(selection, OsmType::Way, way.tags);
  const bool as_member = !selection.member_ways.empty() && selection.member_ways.erase(way.id) > 0;
  if ((by_tags && first_pass) || (as_member && !by_tags)) KeepWay(selection, way);
}

void OfferRelation(Selection& selection, const OsmObject& relation, bool first_pass) {
  if ((first_pass && SelectsByTags(selection, OsmType::Relation, relation.tags)) ||
      selection.wanted_relations.contains(relation.id)) {
    TakeRelation(selection, relation);
  }
}

bool ScanObject(const OsmObject& object) {
  switch (object.type) {
    case OsmType::Node:
      if (!StoreNode(scan.nodes, object)) NoteFailure(scan.nodes.file);
      break;
    case OsmType::Way:
      OfferWay(scan.roads, object, true);
      OfferWay(scan.cameras, object, true);
      break;
    case OsmType::Relation:
      for (const OsmMember& member : object.members) {
        if (member.type == OsmType::Relation)
          scan.relation_edges.emplace_back(object.id, member.ref);
      }
      OfferRelation(scan.roads, object, true);
      OfferRelation(scan.cameras, object, true);
      break;
  }
  return scan.error.empty();
}

// Every relation below a taken one, through relations taken or not, joins wanted_relations.
void WantDescendants(Selection& selection) {
  std::unordered_map<std::int64_t, std::vector<std::int64_t>> members;
  for (const auto& [parent, member] : scan.relation_edges) members[parent].push_back(member);
  std::vector<std::int64_t> open(selection.taken_relations.begin(),
                                 selection.taken_relations.end());
  std::unordered_set<std::int64_t> seen(open.begin(), open.end());
  while (!open.empty()) {
    const std::int64_t parent = open.back();
    open.pop_back();
    const auto found = members.find(parent);
    if (found == members.end()) continue;
    for (const std::int64_t member : found->second) {
      if (!seen.insert(member).second) continue;
      open.push_back(member);
      if (!selection.taken_relations.contains(member)) selection.wanted_relations.insert(member);
    }
  }
}

// Member ways that the output keeps already by their tags need no further pass.
void DropWaysKeptByTags(Selection& selection) {
  if (selection.member_ways.empty()) return;
  for (const StoredElement& element : selection.ways.index) selection.member_ways.erase(element.id);
}

std::vector<Selection*> Selections(bool with_speed_cameras) {
  if (with_speed_cameras) return {&scan.roads, &scan.cameras};
  return {&scan.roads};
}

bool KeepsWay(const Selection& selection, const OsmObject& way) {
  return SelectsByTags(selection, OsmType::Way, way.tags) || selection.member_ways.contains(way.id);
}

void ResetSelection(Selection& selection, bool cameras) {
  selection.cameras = cameras;
  ClearIdSet(selection.nodes);
  for (ElementStore* store : {&selection.ways, &selection.relations}) {
    PrepareElementStore(*store, {});
    store->pending = std::string();
    store->index = std::vector<StoredElement>();
  }
  selection.taken_relations.clear();
  selection.wanted_relations.clear();
  selection.member_ways.clear();
}

bool IsRoadClass(std::string_view highway_value) {
  static constexpr std::string_view kRoadClasses[] = {
      "motorway",         "motorway_link", "primary",   "primary_link",   "residential",
      "residential_link", "road",          "secondary", "secondary_link", "service",
      "tertiary",         "tertiary_link", "trunk",     "trunk_link",     "unclassified"};
  return std::find(std::begin(kRoadClasses), std::end(kRoadClasses), highway_value) !=
         std::end(kRoadClasses);
}
