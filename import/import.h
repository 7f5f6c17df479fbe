// The OSM import engine: reads the filtered road file "temp.osm" line by line (never as XML),
// keeps the ID and coordinate texts of every node, reads the ways three times and writes an
// info point (heading, speed code, position, link marker) wherever a speed limit can begin,
// into one tile file per 0.01-degree latitude band of "glidewarden_data/".
//
// Who calls what:
// - The job (shell) calls ImportRoads once per job, after the filter has written "temp.osm" and
//   the data folder was emptied: the node pass and the three way passes. The job's next steps
//   are the speed cameras (when check box 16 is ticked) and the package.
// - The speed-camera pass (package/) writes its points through the same tile writer
//   (platform/tile_files.h), after the road points, so that each tile file gets its lines in
//   call order: TilePointLine of the camera's line ("0;-3;" + latitude + ";" + longitude + ";"
//   + speed, the coordinates cut with CutCoordinate), then AppendTileLine(latitude, that line)
//   and AppendDataFileLine("speedcam.dat", the same line).
// - The job flushes the tile files before the package reads the data folder. ImportRoads and
//   the camera pass flush too, at their end and on every return (Cancel included).
#pragma once

#include <cstdint>
#include <string>

#include "platform/step_result.h"

// ---- run_import.cpp: the road import ----

// The road import: counters to 0, the node pass, the three way passes, and every road point on
// disk. Cancelled when the user cancelled at a progress point; Failed (a missing or unreadable
// "temp.osm", a table that cannot grow, a tile line that could not be written) with the
// message. Done also when the user cancelled at the last display, which no abort test follows:
// the job has ended then (job_running 0).
StepResult ImportRoads();
// Gives a node table that lives in a file back to the system; a table in memory stays for the
// next import.
void ReleaseNodeTableFile();

// ---- node_table.cpp: where the node table lives ----

// Where the table lives: in memory, or, where memory is short, in a nameless file in the working
// folder (the same results, slower).
// The most memory the table takes for `count` entries whose coordinates are of the plain form
// (as the filter writes those of a .pbf): every block's distances at their widest (8 bytes), a
// whole commit step beyond the end of each region, the open block and the lookup aid.
std::int64_t NodeTableBytesAtMost(std::int64_t count);
// The least the table's file holds for `count` entries: the coordinates and the block index
// (the distances of a run of equal IDs take nothing).
std::int64_t NodeTableBytesAtLeast(std::int64_t count);
// From the next entry on, the table lives in a nameless file in `folder` (ending in "/"), or in
// memory for an empty folder. A change of place gives up what the table holds (as
// ReleaseNodeTable); the next AppendNode reserves it anew in its place.
void PlaceNodeTable(const std::string& folder);
// The folder of a file-backed table; empty while it lives in memory.
const std::string& NodeTableFolder();
// Empties the table and gives its memory, or its file, back to the system; its place stays.
void ReleaseNodeTable();
