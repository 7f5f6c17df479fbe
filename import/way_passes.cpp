// The three passes over the ways: endpoints, junctions with a speed, and the ends of every way.
#include "import/road_passes.h"

GrowingTable<std::int64_t> EndpointTable;
GrowingTable<std::int64_t> SpeedNodeTable;
std::int64_t EndpointCount = 0;
std::int64_t SpeedNodeCount = 0;

namespace {

constexpr std::int64_t kWayTableReserve = std::int64_t{1} << 32;

WayLines current_way;
// Membership of a node in the sorted tables, answered through their value bands.
IdBands endpoint_bands, speed_node_bands;
// InfoPointCount / 10,000 at the last display of control 14, shared by the junction and the
// end pass.
std::int64_t shown_info_points = 0;

// Adds an ID as entry count + 1. Ended (with FailImport) when the table cannot grow.
Flow AppendNodeId(GrowingTable<std::int64_t>& table, std::int64_t& count, std::int64_t id) {
  if (!GrowTable(table, count + 2, kWayTableFloor, kWayTableReserve)) {
    return FailImport("Not enough memory for the way tables of " + std::string(kRoadFile) + " (" +
                      FormatCount(count) + " node IDs stored).");
  }
  table.entries()[0] = 0;
  table.entries()[++count] = id;
  return Flow::Goes;
}

// Sorts entries 0 to count and builds their bands.
void SortEntries(GrowingTable<std::int64_t>& table, std::int64_t count, IdBands& bands) {
  ClearIdBands(bands);
  if (table.region.base == nullptr) return;  // nothing was ever added
  SortIds(table.entries(), count + 1);
  BuildIdBands(bands, table.entries(), count + 1);
}

// Whether the ID is among entries 0 to count of a sorted table: the same answer as SearchIds
// over those entries, found faster through the bands.
bool IsInSortedTable(const GrowingTable<std::int64_t>& table, std::int64_t count,
                     const IdBands& bands, std::int64_t id) {
  if (table.region.base == nullptr) return false;
  if (bands.ready) return SearchIdBands(bands, table.entries(), id) >= 0;
  return SearchIds(table.entries(), 0, count, id) >= 0;
}

// Notes the line as the way's next slot, at `offset` from way.bytes. `maxspeed_wanted`: whether
// to note a line other than a node line that contains "maxspeed".
void AddWaySlot(WayLines& way, std::size_t offset, std::string_view line, bool node_line,
                bool maxspeed_wanted) {
  way.places.push_back({offset, line.size()});
  const std::int64_t k = SlotCount(way);
  if (node_line) {
    ++way.n;
    if (way.first_nd == 0) way.first_nd = k;
    way.last_nd = k;
  } else if (maxspeed_wanted && FindText(line, "maxspeed") != 0) {
    way.mentions_maxspeed = true;
  }
}

// Reads the way whose opening line was just read, up to its "</way>" line (not stored) or the
// end of the file. Its lines stay in the input's buffer, not copied, until KeepLinesFrom is
// called again.
void CollectWay(LineReader& input, WayLines& way, bool maxspeed_wanted) {
  ClearWayLines(way);
  const std::int64_t start = LineReaderPosition(input);
  KeepLinesFrom(input, start);
  std::string_view line;
  while (ReadLine(input, line)) {
    const unsigned found = FindElementMarkers(line);
    if (found & kWayClose) break;
    // A refill during the read may have moved the kept lines: their start is taken anew.
    const auto offset = static_cast<std::size_t>(line.data() - KeptBytes(input, start));
    AddWaySlot(way, offset, line, (found & kNodeRef) != 0, maxspeed_wanted);
  }
  way.bytes = KeptBytes(input, start);
}

// Reads on to the next way's opening line; false at "</osm>" or at the end of the file.
bool SkipToNextWay(LineReader& input) {
  std::string_view line;
  while (ReadLine(input, line)) {
    const unsigned found = FindElementMarkers(line);
    if (found & kOsmClose) return false;
    if (found & kWayOpen) return true;
  }
  return false;
}

// Hands every way with at least one node line to `handle`, which returns Flow::Ended when it
// ended the job. A way without node lines has no endpoints and is skipped by every pass.
template <typename Handler>
Flow ForEachWay(LineReader& input, std::int64_t way_start, bool maxspeed_wanted, Handler handle) {
  if (!SeekLineReader(input, way_start)) return FailOnReadError(input);
  do {
    CollectWay(input, current_way, maxspeed_wanted);
    if (current_way.n > 0 && handle(current_way) == Flow::Ended) return Flow::Ended;
    KeepLinesFrom(input, -1);  // the lines up to the next way need not stay
  } while (SkipToNextWay(input));
  return FailOnReadError(input);
}

// Control 14 shows each further 10,000 info points. Ended when the job was cancelled.
Flow ShowInfoPointProgress() {
  if (InfoPointCount / 10'000 == shown_info_points) return Flow::Goes;
  shown_info_points = InfoPointCount / 10'000;
  return ShowProgress(kInfoPointsValue, shown_info_points * 10'000);
}

// The points at the inner node `id` (slot i) of a way with a speed, where another way begins or
// ends.
bool WriteJunctionPoints(const WayLines& way, std::int64_t i, std::int64_t id,
                         const WayTagResult& r) {
  const std::int64_t next = SlotNodeId(way, i + 1);
  const std::int64_t prev = SlotNodeId(way, i - 1);
  if (!r.WaySpeed.empty() && !r.IsOneway) {
    return WriteInfoPoint(id, next, r.WaySpeed, r.LinkMarker) &&
           WriteInfoPoint(id, prev, r.WaySpeed, r.LinkMarker);
  }
  if (!r.WaySpeed.empty()) return WriteInfoPoint(id, next, r.WaySpeed, r.LinkMarker);
  return (r.ForwardSpeed.empty() || WriteInfoPoint(id, next, r.ForwardSpeed, r.LinkMarker)) &&
         (r.BackwardSpeed.empty() || WriteInfoPoint(id, prev, r.BackwardSpeed, r.LinkMarker));
}

bool IsEndpoint(std::int64_t id) {
  return IsInSortedTable(EndpointTable, EndpointCount, endpoint_bands, id);
}

bool IsSpeedNode(std::int64_t id) {
  return IsInSortedTable(SpeedNodeTable, SpeedNodeCount, speed_node_bands, id);
}

// The points at both ends of a way of two or more nodes.
bool WriteEndPoints(const WayLines& way, const WayTagResult& r) {
  const std::int64_t first = SlotNodeId(way, 1);
  const std::int64_t second = SlotNodeId(way, 2);
  const std::int64_t penult = SlotNodeId(way, way.n - 1);
  const std::int64_t last = SlotNodeId(way, way.n);
  const char link = r.LinkMarker;
  if (r.WaySpeed == "-1") {
    // A way without a speed announces so only at ends where a speed can begin.
    if (IsSpeedNode(first) && !WriteInfoPoint(first, second, "-1", link)) return false;
    return r.IsOneway || !IsSpeedNode(last) || WriteInfoPoint(last, penult, "-1", link);
  }
  if (!r.WaySpeed.empty()) {
    return WriteInfoPoint(first, second, r.WaySpeed, link) &&
           (r.IsOneway || WriteInfoPoint(last, penult, r.WaySpeed, link));
  }
  return (r.ForwardSpeed.empty() || WriteInfoPoint(first, second, r.ForwardSpeed, link)) &&
         (r.BackwardSpeed.empty() || WriteInfoPoint(last, penult, r.BackwardSpeed, link));
}

}  // namespace

void ClearWayLines(WayLines& way) {
  way.bytes = nullptr;
  way.places.clear();
  way.text.clear();
  way.n = way.first_nd = way.last_nd = 0;
  way.mentions_maxspeed = false;
}

void AddWayLine(WayLines& way, std::string_view line) {
  const std::size_t offset = way.text.size();
  way.text += line;
  way.bytes = way.text.data();
  AddWaySlot(way, offset, line, FindText(line, "<nd ref=") != 0, true);
}

std::string_view WaySlot(const WayLines& way, std::int64_t k) {
  if (k < 1 || k > SlotCount(way)) return {};
  const WaySlotPlace& place = way.places[static_cast<std::size_t>(k - 1)];
  return std::string_view(way.bytes + place.offset, place.size);
}

std::int64_t SlotNodeId(const WayLines& way, std::int64_t k) {
  return ToInteger(QuotedField(WaySlot(way, k), 2));
}

Flow RunEndpointPass(LineReader& input, std::int64_t way_start) {
  std::int64_t shown = 0;
  const Flow flow = ForEachWay(input, way_start, true, [&](const WayLines& way) -> Flow {
    // The endpoint pass counts only node lines as slots: the first and the last of them.
    for (std::int64_t id : {SlotNodeId(way, way.first_nd), SlotNodeId(way, way.last_nd)}) {
      if (AppendNodeId(EndpointTable, EndpointCount, id) == Flow::Ended) return Flow::Ended;
      if (way.mentions_maxspeed && AppendNodeId(SpeedNodeTable, SpeedNodeCount, id) == Flow::Ended)
        return Flow::Ended;
    }
    if (EndpointCount / 100'000 == shown) return Flow::Goes;
    shown = EndpointCount / 100'000;
    return ShowProgress(kEndpointsValue, shown * 100'000);
  });
  if (flow == Flow::Ended || ShowProgress(kEndpointsValue, EndpointCount) == Flow::Ended)
    return Flow::Ended;
  SortEntries(EndpointTable, EndpointCount, endpoint_bands);
  return Flow::Goes;
}

Flow RunJunctionPass(LineReader& input, std::int64_t way_start) {
  shown_info_points = 0;
  const Flow flow = ForEachWay(input, way_start, false, [](const WayLines& way) -> Flow {
    if (way.n <= 2) return Flow::Goes;
    const WayTagResult r = EvaluateWayTags(way, WayPass::Junction);
    if (!r.HasSpeed) return Flow::Goes;
    for (std::int64_t i = 2; i <= way.n - 1; ++i) {
      const std::int64_t id = SlotNodeId(way, i);
      if (!IsEndpoint(id)) continue;
      if (AppendNodeId(SpeedNodeTable, SpeedNodeCount, id) == Flow::Ended) return Flow::Ended;
      if (!WriteJunctionPoints(way, i, id, r)) return FailWithTileWriter();
    }
    return ShowInfoPointProgress();
  });
  if (flow == Flow::Ended) return Flow::Ended;
  SortEntries(SpeedNodeTable, SpeedNodeCount, speed_node_bands);
  return Flow::Goes;
}

Flow RunEndPass(LineReader& input, std::int64_t way_start) {
  const Flow flow = ForEachWay(input, way_start, false, [](const WayLines& way) -> Flow {
    if (way.n > 1 && !WriteEndPoints(way, EvaluateWayTags(way, WayPass::End))) {
      return FailWithTileWriter();
    }
    return ShowInfoPointProgress();
  });
  if (flow == Flow::Ended) return Flow::Ended;
  static_cast<void>(
      ShowProgress(kInfoPointsValue, InfoPointCount));  // no abort test follows this display
  return Flow::Goes;
}
