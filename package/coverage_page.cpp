// The coverage page: one small HTML template and the pieces that fill it. In a template,
// {{name}} takes a text, escaped as it is inserted, and {{{name}}} a piece made by filling
// another template (or the map's base64), which is therefore markup already. No text reaches
// the page any other way. The page needs nothing from elsewhere: its style is inline, it has no
// script, and the map is a data: address.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <span>

#include "package/coverage.h"
#include "platform/files.h"

namespace {

// A placeholder's name and the text that goes in its place; whether the value is escaped is
// decided by the braces around the name in the template, not by the slot, so the same value can
// serve both ways.
struct Slot {
  std::string_view name;
  std::string value;
};

// The record goes in a meta tag in the head, so ReadCoverageRecord can find it without reading the
// large map further down; it searches for exactly `<meta name="` + kRecordName + `" content="`, so
// the name here and its spacing must match. Because {{record}} is escaped, the value never holds a
// raw double quote, and its end is the first one after it.
constexpr std::string_view kPage = R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="osm2glidewarden-coverage" content="{{record}}">
<title>Coverage: {{source}}</title>
<style>
body{font:15px/1.45 "DejaVu Sans",sans-serif;color:#1a1a1a;background:#fff;margin:24px}
h1{font-size:22px;margin:0 0 6px}
h2{font-size:17px;margin:28px 0 8px}
#share{font-size:18px;margin:6px 0}
#share strong{font-size:30px}
#change{margin:0 0 14px}
table{border-collapse:collapse}
th,td{padding:3px 12px 3px 0;text-align:left;vertical-align:top}
th{font-weight:normal;color:#555}
td.n{text-align:right;font-variant-numeric:tabular-nums}
td.code{font-family:"DejaVu Sans Mono",monospace;white-space:pre}
.bar{display:inline-block;height:12px;vertical-align:-1px}
figure{margin:0}
#map{display:block;border:1px solid #999}
#scale{margin:8px 0 0}
#scale span{display:inline-block;height:6px;border:2px solid #1a1a1a;border-top:0;margin-right:8px}
.licence{margin:2px 0 0;color:#555}
#legend{list-style:none;padding:0;margin:12px 0 4px;display:flex;flex-wrap:wrap;gap:6px 20px}
.swatch{display:inline-block;width:12px;height:12px;margin-right:6px;vertical-align:-1px}
.note{color:#555;max-width:60em}
</style>
</head>
<body>
<h1>What the device will know</h1>
<p id="share">{{{headline}}}</p>
{{{change}}}
<table id="facts">
<tr><th>Source</th><td>{{source}}</td></tr>
<tr><th>Data as of</th><td>{{data_date}}</td></tr>
<tr><th>Area code</th><td>{{area_code}}</td></tr>
<tr><th>Job</th><td>{{job_time}}</td></tr>
<tr><th>Program</th><td>{{version}}</td></tr>
</table>
<h2>Counters</h2>
<table id="counters">
<tr><th>Nodes read</th><td class="n">{{nodes}}</td></tr>
<tr><th>Way endpoints read</th><td class="n">{{endpoints}}</td></tr>
<tr><th>Info points save</th><td class="n">{{info_points}}</td></tr>
<tr><th>Camera points</th><td class="n">{{camera_points}}</td></tr>
<tr><th>Tile files</th><td class="n">{{tile_files}}</td></tr>
</table>
<h2>Map</h2>
{{{map}}}
<h2>Road points by speed code</h2>
<table id="road-codes">
<tr><th>Code</th><th>Meaning</th><th>Points</th><th>Share</th><th></th></tr>
{{{road_rows}}}
</table>
<h2>Speed cameras by speed</h2>
<table id="camera-speeds">
<tr><th>Speed</th><th>Meaning</th><th>Cameras</th><th>Share</th><th></th></tr>
{{{camera_rows}}}
</table>
</body>
</html>
)";

// Filled only when there is at least one road point; both values are escaped texts, already
// formatted by ShareText and Grouped.
constexpr std::string_view kHeadline =
    R"(<strong>{{share}} %</strong> of the {{points}} road points have a known speed limit (a code other than "-1").)";
// Returned as it stands into the markup slot {{{headline}}}, without Fill, so it must hold no
// character that needs escaping.
constexpr std::string_view kNoRoadPoints = "No road points in this package.";
// Used only when the change text is not empty, so a page with no earlier record has no empty
// paragraph.
constexpr std::string_view kChange = R"(<p id="change">{{change}}</p>)";

// One table row for each code; the bar's width is in pixels and its colour a "#RRGGBB" text from
// Hex. The row ends in a newline so rows joined one after another stay one per line.
constexpr std::string_view kCountRow =
    R"(<tr><td class="code">{{code}}</td><td>{{meaning}}</td><td class="n">{{count}}</td><td class="n">{{share}} %</td><td><span class="bar" style="width:{{bar}}px;background:{{colour}}"></span></td></tr>
)";
// The single row shown when a list has no codes at all.
constexpr std::string_view kNoneRow = R"(<tr><td colspan="5">none</td></tr>
)";

// The png slot is markup because base64 uses only letters, digits, '+', '/' and '=', none of which
// needs escaping. The camera item closing the legend is fixed markup with only its count filled,
// and {{{notes}}} takes the paragraphs made by MapNotes.
constexpr std::string_view kMap = R"(<figure>
<img id="map" src="data:image/png;base64,{{{png}}}" width="{{width}}" height="{{height}}" alt="Map of the road points and speed cameras">
<p id="scale"><span style="width:{{bar}}px"></span>{{kilometres}} km</p>
<p class="licence">© OpenStreetMap contributors</p>
</figure>
<ul id="legend">
{{{legend}}}<li><svg width="14" height="13" viewBox="0 0 14 13"><polygon points="7,0.5 0.5,12.5 13.5,12.5" fill="#000" stroke="#fff"/></svg> speed camera ({{cameras}})</li>
</ul>
<p class="note">One dot for each road point. Where points of several classes fall on one pixel, it takes the class with the most points there; a tie goes to the class listed first, and so does a dot that overlaps another. The colours are the Okabe–Ito palette, made to stay apart for colour-blind readers, with "-1" in light grey. North is up; longitude is scaled by the cosine of the middle latitude, so the region keeps its shape.</p>
{{{notes}}})";
// One legend item for each map class; MapPart fills these in class order.
constexpr std::string_view kLegendItem =
    R"(<li><span class="swatch" style="background:{{colour}}"></span>{{name}} ({{count}})</li>
)";
// A note paragraph under the map; MapNotes joins zero, one or two of these.
constexpr std::string_view kNote = R"(<p class="note">{{note}}</p>
)";
// Stands in for the whole map section when no point has a position.
constexpr std::string_view kNoMap = R"(<p id="no-map" class="note">{{note}}</p>)";

// Indexed by class minus one, as kClassColours and tally.class_points are, so a name, its colour
// and its count always belong together.
constexpr std::array<std::string_view, kMapClasses> kClassNames = {
    "-1: no usable limit", "-2: variable",
    "0: no limit",         "up to 30 km/h",
    "31 to 60 km/h",       "61 to 99 km/h",
    "100 km/h and more",   "other texts (not a plain number)"};

// Fills {{name}} with the escaped text of its slot and {{{name}}} with its markup. A name
// without a slot is left empty.
std::string Fill(std::string_view form, std::span<const Slot> slots) {
  // The output is at least the template's text outside the placeholders, so reserving the
  // template's size avoids most regrowth.
  std::string out;
  out.reserve(form.size());
  // Each pass copies the text up to the next "{{", fills that placeholder and drops both from
  // `form`. An inserted value is never scanned again, so a value that holds "{{" stays as it is.
  // Example: "<p>{{a}}</p>" with a = "x<y" gives "<p>x&lt;y</p>".
  while (true) {
    const std::size_t open = form.find("{{");
    // With no placeholder left, `open` is npos and this copies the rest of the template before the
    // return below.
    out += form.substr(0, open);
    if (open == std::string_view::npos) return out;
    // Three braces are checked first; otherwise "{{{name}}}" would read as the name "{name", a
    // name that matches no slot.
    const bool markup = form.substr(open, 3) == "{{{";
    const std::size_t name_at = open + (markup ? 3 : 2);
    const std::size_t close = form.find(markup ? "}}}" : "}}", name_at);
    const std::string_view name = form.substr(name_at, close - name_at);
    // Every slot with this name is appended, so two slots with the same name would both appear; a
    // name with no slot adds nothing.
    for (const Slot& slot : slots) {
      if (slot.name == name) out += markup ? slot.value : EscapeHtml(slot.value);
    }
    form.remove_prefix(close + (markup ? 3 : 2));
  }
}

// Digits in groups of three with commas, whatever the locale, and a leading minus for negative
// values.
std::string Grouped(std::int64_t value) {
  const std::string digits = std::to_string(value < 0 ? -value : value);
  std::string out = value < 0 ? "-" : "";
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes before each digit that has a multiple of three digits from it to the end.
    // Example: "1234567" has seven digits; commas go before index 1 (6 left) and index 4 (3 left),
    // giving "1,234,567".
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// A number with `decimals` decimals and "." as the point, whatever the locale.
std::string Fixed(double value, int decimals) {
  // to_chars with a precision rounds to that many decimals and ignores the locale; if the text
  // does not fit in 64 characters, the result is "0".
  char text[64];
  const auto [end, error] =
      std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
  return error == std::errc() ? std::string(text, end) : "0";
}

std::string Hex(PictureColour colour) {
  // "#RRGGBB" is seven characters plus the terminating zero, so eight is exactly enough.
  char text[8];
  std::snprintf(text, sizeof text, "#%02X%02X%02X", colour.red, colour.green, colour.blue);
  return text;
}

// Bars are scaled so that the code with the largest count is 300 pixels wide. Shares are taken of
// `total`, not of the listed counts.
std::string CountRows(const std::vector<CodeCount>& codes, std::int64_t total, bool cameras) {
  if (codes.empty()) return std::string(kNoneRow);
  std::int64_t largest = 0;
  // CodeCounter adds a code only when counting it, so each count is at least 1 and `largest` is
  // never zero here.
  for (const CodeCount& code : codes) largest = std::max(largest, code.count);
  std::string rows;
  for (const CodeCount& code : codes) {
    // Example: with a largest count of 2,000, a count of 5 gives 0.75, rounded to 1 pixel; a count
    // of 1 gives 0.15, rounded to 0 and raised to 1 below, so every code keeps a visible bar.
    const double bar = 300.0 * static_cast<double>(code.count) / static_cast<double>(largest);
    // Road rows take the colour of the code's map class, so each bar matches its dots on the map;
    // camera rows take the default-built colour.
    const PictureColour colour =
        cameras ? PictureColour{} : kClassColours[ClassOfCode(code.code) - 1U];
    const Slot slots[] = {
        {"code", code.code},
        {"meaning", cameras ? MeaningOfCameraSpeed(code.code) : MeaningOfCode(code.code)},
        {"count", Grouped(code.count)},
        {"share", ShareText(code.count, total)},
        {"bar", std::to_string(std::max(1L, std::lround(bar)))},
        {"colour", Hex(colour)}};
    rows += Fill(kCountRow, slots);
  }
  return rows;
}

std::string Headline(const CoverageTally& tally) {
  // With no road points there is no share to give, so a fixed sentence replaces the headline.
  if (tally.road_points == 0) return std::string(kNoRoadPoints);
  const Slot slots[] = {{"share", ShareText(tally.known_points, tally.road_points)},
                        {"points", Grouped(tally.road_points)}};
  return Fill(kHeadline, slots);
}

// Decimals only as many as the length needs: 2 gives "2", 0.5 gives "0.5" and 0.05 gives "0.05".
// ScaleBarOf makes lengths of 1, 2 or 5 times a power of ten, so these show them exactly down to
// hundredths of a kilometre.
std::string Kilometres(double length) {
  return length >= 1 ? Fixed(length, 0) : Fixed(length, length >= 0.1 ? 1 : 2);
}

std::string MapNotes(const CoverageTally& tally, const MapFrame& frame) {
  std::string notes;
  // When all points share one place, south equals north and west equals east, so north and west
  // give that place, printed in degrees with seven decimals.
  if (frame.one_place) {
    const Slot slots[] = {{"note", "Every point lies at one place (" +
                                       Fixed(static_cast<double>(tally.north) / kDegree, 7) + ", " +
                                       Fixed(static_cast<double>(tally.west) / kDegree, 7) +
                                       "): the map shows about a kilometre around it."}};
    notes += Fill(kNote, slots);
  }
  // Points read without a usable position are counted in the tally but never drawn, so the page
  // says how many are missing from the map.
  if (tally.unplaced_points > 0) {
    const Slot slots[] = {{"note", Grouped(tally.unplaced_points) +
                                       " points have no position that reads as a place on the "
                                       "earth and are not on the map."}};
    notes += Fill(kNote, slots);
  }
  return notes;
}

std::string MapPart(const CoverageTally& tally, const CoverageMap* map) {
  // The map is null when no point has a place; the page then gets a short note instead.
  if (map == nullptr) {
    const Slot slots[] = {{"note", "No point has a position: there is no map."}};
    return Fill(kNoMap, slots);
  }
  std::string legend;
  // One item for each class, including classes with no points, so the legend always shows the full
  // palette with a count for each.
  for (int index = 0; index < kMapClasses; ++index) {
    const Slot slots[] = {{"colour", Hex(kClassColours[index])},
                          {"name", std::string(kClassNames[index])},
                          {"count", Grouped(tally.class_points[index])}};
    legend += Fill(kLegendItem, slots);
  }
  const ScaleBar bar = ScaleBarOf(map->frame);
  const Slot slots[] = {{"png", Base64(map->png)},
                        {"width", std::to_string(map->frame.width)},
                        {"height", std::to_string(map->frame.height)},
                        {"bar", std::to_string(bar.pixels)},
                        {"kilometres", Kilometres(bar.kilometres)},
                        {"legend", legend},
                        {"cameras", Grouped(tally.camera_points)},
                        {"notes", MapNotes(tally, map->frame)}};
  return Fill(kMap, slots);
}

// The form that ParseRecord reads back. The source comes last, so it may contain ';'; the job time
// must not, and LocalJobTime's format has none.
std::string RecordText(const CoverageRecord& record) {
  return "known=" + std::to_string(record.known_points) +
         ";points=" + std::to_string(record.road_points) + ";job=" + record.job_time +
         ";source=" + record.source;
}

// The text of an attribute value as this page writes it: the references that EscapeHtml makes,
// turned back. False for any other reference.
bool UnescapeHtml(std::string_view text, std::string& out) {
  // Exactly the five references that EscapeHtml makes; any other reference makes the whole text
  // unreadable rather than being copied through.
  static constexpr std::pair<std::string_view, char> kReferences[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&#39;", '\''}};
  out.clear();
  while (!text.empty()) {
    if (text[0] != '&') {
      out += text[0];
      text.remove_prefix(1);
      continue;
    }
    bool known = false;
    for (const auto& [reference, c] : kReferences) {
      if (text.starts_with(reference)) {
        out += c;
        text.remove_prefix(reference.size());
        known = true;
        break;
      }
    }
    // An unknown reference means the value was not written by this page, so the record is
    // rejected.
    if (!known) return false;
  }
  return true;
}

bool ReadCount(std::string_view text, std::int64_t& value) {
  // The whole text must be a number with nothing before or after it; from_chars takes no leading
  // '+' or space, and the check below rejects negative counts.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && value >= 0;
}

// "known=K;points=N;job=T;source=S", in this order; the source is the rest of the text.
bool ParseRecord(std::string_view text, CoverageRecord& record) {
  // Each key must appear at the text's start; its value runs up to the next ';', and both are
  // dropped from `text`.
  const auto take = [&text](std::string_view key, std::string_view& value) {
    if (!text.starts_with(key)) return false;
    text.remove_prefix(key.size());
    const std::size_t end = text.find(';');
    if (end == std::string_view::npos) return false;
    value = text.substr(0, end);
    text.remove_prefix(end + 1);
    return true;
  };
  std::string_view known;
  std::string_view points;
  std::string_view job;
  // Example: "known=3;points=4;job=T;source=a;b" gives known 3, points 4, job "T" and source
  // "a;b".
  if (!take("known=", known) || !take("points=", points) || !take("job=", job) ||
      !text.starts_with("source=")) {
    return false;
  }
  record.job_time = job;
  // Seven is the length of "source=", checked just above.
  record.source = text.substr(7);
  // A record whose known count is above its total is rejected, so ChangeLine never works from a
  // share over 100 %.
  return ReadCount(known, record.known_points) && ReadCount(points, record.road_points) &&
         record.known_points <= record.road_points;
}

}  // namespace

// Escapes the five characters that matter in text and in quoted attribute values; UnescapeHtml
// reverses exactly this set.
std::string EscapeHtml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Base64 with the standard alphabet and '=' padding: every three bytes become four characters, so
// ceil(n / 3) * 4 characters in all.
std::string Base64(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t at = 0;
  for (; at + 3 <= bytes.size(); at += 3) {
    const auto group = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at]) << 16U |
                                                  static_cast<unsigned char>(bytes[at + 1]) << 8U |
                                                  static_cast<unsigned char>(bytes[at + 2]));
    for (const unsigned shift : {18U, 12U, 6U, 0U}) out += kAlphabet[(group >> shift) & 63U];
  }
  // A tail of one byte gives two characters and "=="; two bytes give three characters and "=".
  if (const std::size_t rest = bytes.size() - at; rest > 0) {
    std::uint32_t group = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) << 16U;
    if (rest == 2)
      group |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8U;
    out += kAlphabet[(group >> 18U) & 63U];
    out += kAlphabet[(group >> 12U) & 63U];
    out += rest == 2 ? kAlphabet[(group >> 6U) & 63U] : '=';
    out += '=';
  }
  return out;
}

std::string LocalJobTime(std::time_t when) {
  std::tm local{};
  // POSIX localtime_r, in the process's time zone.
  localtime_r(&when, &local);
  char text[32];
  // The format always gives 16 characters, "YYYY-MM-DD HH:MM", well within the buffer; strftime
  // would return 0 if it did not fit.
  const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
  return std::string(text, length);
}

std::string ShareText(std::int64_t known, std::int64_t total) {
  // No total gives "0.0" rather than a division by zero. Example: 1 of 3 gives "33.3".
  if (total <= 0) return "0.0";
  return Fixed(100.0 * static_cast<double>(known) / static_cast<double>(total), 1);
}

std::string ChangeLine(const CoverageRecord& now, const CoverageRecord* before) {
  // No change is given when the earlier page is missing, covers another source, or either run has
  // no road points to take a share of.
  if (before == nullptr || before->source != now.source || before->road_points == 0 ||
      now.road_points == 0) {
    return {};
  }
  const auto share = [](const CoverageRecord& record) {
    return 100.0 * static_cast<double>(record.known_points) /
           static_cast<double>(record.road_points);
  };
  // Rounded to tenths before comparing, so the text agrees with the printed value. Example: 40.0
  // before and 42.46 now gives 24.6 tenths, rounded to 25, so "+2.5 points since T"; a drift of
  // -0.04 rounds to -0.0, which equals 0 and reads as no change.
  const double change = std::round((share(now) - share(*before)) * 10) / 10;
  if (change == 0) return "No change since " + before->job_time;
  return (change > 0 ? "+" : "") + Fixed(change, 1) + " points since " + before->job_time;
}

bool ReadCoverageRecord(const std::string& page_path, CoverageRecord& record) {
  // The record is in the page's head; the map further down is not read.
  constexpr std::size_t kHeadLimit = std::size_t{1} << 20;
  std::string head;
  const std::string opening =
      std::string("<meta name=\"") + std::string(kRecordName) + "\" content=\"";
  // Reading stops once the head has ended or a mebibyte has been read. A missing file leaves
  // `head` empty and the search below fails.
  ReadFileBlocks(page_path, [&head](std::string_view block) {
    head.append(block);
    return head.find("</head>") == std::string::npos && head.size() < kHeadLimit;
  });
  const std::size_t start = head.find(opening);
  if (start == std::string::npos) return false;
  const std::size_t value = start + opening.size();
  // EscapeHtml turns every '"' in the value into "&quot;", so the first raw quote ends the value.
  const std::size_t end = head.find('"', value);
  if (end == std::string::npos) return false;
  std::string text;
  return UnescapeHtml(std::string_view(head).substr(value, end - value), text) &&
         ParseRecord(text, record);
}

std::string ComposeCoveragePage(const CoveragePage& page) {
  const CoverageFacts& facts = *page.facts;
  const CoverageTally& tally = *page.tally;
  // Made from the same fields as the record in WriteCoverageReport, so what the next run reads
  // back is what this run compared against.
  const CoverageRecord record{facts.source, page.job_time, tally.known_points, tally.road_points};
  const Slot change[] = {{"change", page.change}};
  // Every value is built before Fill runs, including the map's base64, so the page's whole text is
  // assembled in one pass over kPage.
  const Slot slots[] = {
      {"record", RecordText(record)},
      {"source", facts.source},
      {"headline", Headline(tally)},
      {"change", page.change.empty() ? std::string() : Fill(kChange, change)},
      {"data_date", facts.data_date.empty() ? "unknown" : facts.data_date},
      {"area_code", tally.has_area_file ? tally.area_code : "none (the package has no area file)"},
      {"job_time", page.job_time},
      {"version", facts.version},
      {"nodes", Grouped(facts.nodes_read)},
      {"endpoints", Grouped(facts.way_endpoints_read)},
      {"info_points", Grouped(facts.info_points_saved)},
      {"camera_points", Grouped(tally.camera_points)},
      {"tile_files", Grouped(tally.tile_files)},
      {"map", MapPart(tally, page.map)},
      {"road_rows", CountRows(tally.road_codes, tally.road_points, false)},
      {"camera_rows", CountRows(tally.camera_speeds, tally.camera_points, true)},
  };
  return Fill(kPage, slots);
}
