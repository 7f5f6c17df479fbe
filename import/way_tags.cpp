// The tag rules of a way: which speed holds in which direction, one-way, service and link.
#include "import/import.h"
#include "platform/utf8.h"

namespace {

bool MatchesNoCaseAt(std::string_view text, std::size_t at, std::string_view pattern) {
  return FindTextNoCase(text.substr(at, pattern.size()), pattern) == 1;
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
    target.speed = "0";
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
  bool variable_speed = false, forward_signals = false, backward_signals = false;
  for (std::int64_t k = way.n + 1; k <= SlotCount(way); ++k) {
    const std::string_view line = WaySlot(way, k);
    if (FindText(line, "\"railway\"") != 0) break;
    if (FindText(line, "\"service\"") != 0) {
      r.IsService = true;
    } else if (FindText(line, "_link") != 0) {
      r.LinkMarker = 'L';
    } else if (FindText(line, "maxspeed:variable") != 0) {
      variable_speed = true;
    } else if (FindText(line, "<tag k=\"maxspeed\"") != 0) {
      ApplySpeedTag(line, {r.WaySpeed, variable_speed}, r.HasSpeed, buffer);
    } else if (FindText(line, "<tag k=\"maxspeed:forward\"") != 0) {
      ApplySpeedTag(line, {r.ForwardSpeed, forward_signals}, r.HasSpeed, buffer);
    } else if (FindText(line, "<tag k=\"maxspeed:backward\"") != 0) {
      ApplySpeedTag(line, {r.BackwardSpeed, backward_signals}, r.HasSpeed, buffer);
    } else if (FindText(line, "\"oneway\"") != 0 && FindText(line, "\"yes\"") != 0) {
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
