// The road file "temp.osm" made from a real extract for the import tests, by the job's own
// convert and filter steps.
#pragma once

#include <string>

#include "acquire/acquire.h"

// Converts and filters `pbf` into "temp.osm" of the working folder as a job does (without
// "blitz.osm"). The steps pump the window, so it must be open and a job running.
inline StepResult FilterRoads(const std::string& pbf) {
  StepResult converted = ConvertExtract(pbf);
  if (converted.outcome != StepOutcome::Done) return converted;
  return FilterExtract(false);
}
