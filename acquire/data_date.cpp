// When the data of the job's input was taken, as the input's own header states it, or as the
// changes kept beside a downloaded extract bring it.
#include <filesystem>

#include "acquire/acquire.h"
#include "acquire/kept_changes.h"
#include "platform/osm.h"
#include "platform/text.h"

std::string DataDateText(const std::string& stamp) {
  // A control character (a line end in a damaged header) is no date, and would break the log's
  // line.
  if (stamp.empty() || HasControlCharacter(stamp)) return "unknown";
  // "2013-08-03T19:00:00Z": the date and the minute in UTC; any other form as it stands.
  const bool iso_utc = stamp.size() >= 17 && stamp[4] == '-' && stamp[7] == '-' &&
                       stamp[10] == 'T' && stamp[13] == ':' && stamp.back() == 'Z';
  if (iso_utc) return stamp.substr(0, 10) + " " + stamp.substr(11, 5) + " UTC";
  return stamp;
}

std::string ExtractDataDate(const std::string& input_path) {
  const std::string extension = std::filesystem::path(input_path).extension().string();
  const bool is_xml = extension.size() == 4 && (extension[1] | 0x20) == 'o' &&
                      (extension[2] | 0x20) == 's' && (extension[3] | 0x20) == 'm';
  if (is_xml) return DataDateText(OsmXmlDataTimestamp(input_path));
  std::string stamp = ReadExtractState(input_path).timestamp;
  return DataDateText(stamp.empty() ? PbfDataTimestamp(input_path) : stamp);
}
