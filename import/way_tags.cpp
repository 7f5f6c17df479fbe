// The tag rules of a way: which speed holds in which direction, one-way, service and link.
#include "import/line_scan.h"
#include "import/road_passes.h"
#include "platform/utf8.h"

namespace {

bool MatchesNoCaseAt(std::string_view text, std::size_t at, std::string_view pattern) {
  return FindTextNoCase(text.substr(at, pattern.size()), pattern) == 1;
}

// The markers of the tag rules, in rule order.
enum RuleMarker : unsigned {
  kRailway = 1u << 0,        // "railway" with its quotes
  kService = 1u << 1,        // "service" with its quotes
  kLink = 1u << 2,           // _link
  kVariable = 1u << 3,       // maxspeed:variable
  kWaySpeed = 1u << 4,       // <tag k="maxspeed"
  kForwardSpeed = 1u << 5,   // <tag k="maxspeed:forward"
  kBackwardSpeed = 1u << 6,  // <tag k="maxspeed:backward"
  kOneway = 1u << 7,         // "oneway" with its quotes
  kYes = 1u << 8,            // "yes" with its quotes
};

// Which rule markers the line contains, found in one scan of it: bit m is set exactly when
// FindText(line, marker m) is not 0. The markers begin with one of four characters, so only the
// places of those need a look.
unsigned FindRuleMarkers(std::string_view line) {
  constexpr std::array<char, 4> kLeads = {'"', '<', '_', 'm'};
  unsigned found = 0;
  ForEachByteOf(line, kLeads, [&](std::size_t at) {
    switch (line[at]) {
      case '"':
        if (HasAt(line, at, "\"railway\"")) found |= kRailway;
        if (HasAt(line, at, "\"service\"")) found |= kService;
        if (HasAt(line, at, "\"oneway\"")) found |= kOneway;
        if (HasAt(line, at, "\"yes\"")) found |= kYes;
        break;
      case '<':
        if (HasAt(line, at, "<tag k=\"maxspeed\"")) found |= kWaySpeed;
        if (HasAt(line, at, "<tag k=\"maxspeed:forward\"")) found |= kForwardSpeed;
        if (HasAt(line, at, "<tag k=\"maxspeed:backward\"")) found |= kBackwardSpeed;
        break;
      case '_':
        if (HasAt(line, at, "_link")) found |= kLink;
        break;
      default:  // 'm'
        if (HasAt(line, at, "maxspeed:variable")) found |= kVariable;
        break;
    }
  });
  return found;
}

struct SpeedTagTarget {
  std::string& speed;
  bool& signals;
};

// The speed tag rule for one line: none, signals, or the (at most three) characters after "v="
// and the character behind it.
void ApplySpeedTag(std::string_view line, SpeedTagTarget target, bool& has_speed,
                   std::string& buffer) {
  line = MapSpeedKeywords(line, buffer);
  if (FindTextNoCase(line, "v=\"none") != 0) {
    target.speed.clear();  // (assigning the literal trips a false -Wrestrict of GCC 12)
    target.speed += '0';
    has_speed = true;
    return;
  }
  if (FindTextNoCase(line, "v=\"signals") != 0) {
    target.signals = true;
    has_speed = true;
    return;
  }
  const std::size_t p = FindTextNoCase(line, "v=");
  if (p == 0) return;
  const std::size_t value_start = Utf8NextOffset(line, p + 1);
  const std::string_view value = Utf8Prefix(line.substr(value_start), 3);
  target.speed.clear();
  if (ToInteger(value) < 10) return;
  for (char c : value) {
    if (c != '"' && c != ';' && c != ',') target.speed += c;
  }
  while (!target.speed.empty() && target.speed.back() == ' ') target.speed.pop_back();
  has_speed = true;
}

// The service rule: a service way keeps no "-1" and no speed below 20 ("-2" too in the end pass).
void ApplyServiceRule(WayTagResult& r, WayPass pass) {
  if (r.WaySpeed == "-1") {
    r.WaySpeed.clear();
    r.HasSpeed = false;
    return;
  }
  const std::int64_t speed = ToInteger(r.WaySpeed);
  if (pass == WayPass::Junction) {
    if (speed > 0 && speed < 20) {
      r.WaySpeed.clear();
      r.HasSpeed = false;
    }
  } else if (speed != 0 && speed > -20 && speed < 20) {
    r.WaySpeed.clear();
  }
}

}  // namespace

std::string_view MapSpeedKeywords(std::string_view line, std::string& buffer) {
  const bool urban = FindText(line, "DE:urban") != 0;
  const bool rural = FindText(line, "DE:rural") != 0;
  if (!urban && !rural) return line;
  // Neither replacement can make or break an occurrence of the other keyword, so both are done
  // in one pass.
  buffer.clear();
  for (std::size_t at = 0; at < line.size();) {
    if (urban && MatchesNoCaseAt(line, at, "DE:urban")) {
      buffer += "50";
      at += 8;
    } else if (rural && MatchesNoCaseAt(line, at, "DE:rural")) {
      buffer += "100";
      at += 8;
    } else {
      buffer += line[at++];
    }
  }
  return buffer;
}

WayTagResult EvaluateWayTags(const WayLines& way, WayPass pass) {
  static std::string buffer;  // the keyword-mapped line; keeps its capacity between calls
  WayTagResult r;
  bool variable_speed = false;
  bool forward_signals = false;
  bool backward_signals = false;
  for (std::int64_t k = way.n + 1; k <= SlotCount(way); ++k) {
    const std::string_view line = WaySlot(way, k);
    const unsigned found = FindRuleMarkers(line);
    if (found & kRailway) break;
    if (found & kService) {
      r.IsService = true;
    } else if (found & kLink) {
      r.LinkMarker = 'L';
    } else if (found & kVariable) {
      variable_speed = true;
    } else if (found & kWaySpeed) {
      ApplySpeedTag(line, {r.WaySpeed, variable_speed}, r.HasSpeed, buffer);
    } else if (found & kForwardSpeed) {
      ApplySpeedTag(line, {r.ForwardSpeed, forward_signals}, r.HasSpeed, buffer);
    } else if (found & kBackwardSpeed) {
      ApplySpeedTag(line, {r.BackwardSpeed, backward_signals}, r.HasSpeed, buffer);
    } else if ((found & kOneway) && (found & kYes)) {
      r.IsOneway = true;
    }
  }

  if (variable_speed) r.WaySpeed = "-2";
  if (forward_signals) r.ForwardSpeed = "-2";
  if (backward_signals) r.BackwardSpeed = "-2";
  const bool way_set = !r.WaySpeed.empty();
  const bool forward_set = !r.ForwardSpeed.empty();
  const bool backward_set = !r.BackwardSpeed.empty();
  if (!way_set && !forward_set && !backward_set) {
    r.WaySpeed = "-1";
    r.HasSpeed = false;
  }
  if (way_set && forward_set && backward_set) r.WaySpeed.clear();
  if (!r.WaySpeed.empty() && !r.ForwardSpeed.empty()) {
    r.BackwardSpeed = r.WaySpeed;
    r.WaySpeed.clear();
  }
  if (!r.WaySpeed.empty() && !r.BackwardSpeed.empty()) {
    r.ForwardSpeed = r.WaySpeed;
    r.WaySpeed.clear();
  }
  if (r.IsService) ApplyServiceRule(r, pass);
  return r;
}
