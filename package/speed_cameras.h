// The speed-camera import's passes and table, shared with its tests. Private to package/.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "package/package.h"

struct LineReader;

// "device node ID;speed" of each relation tagged enforcement=maxspeed, in file order, from
// index 0. Entries at and beyond CameraRelationCount are empty: each import clears what the
// previous one stored. The table holds 20,001 entries; the lookup reads the first 10,001 only.
inline constexpr std::size_t kCameraRelationCapacity = 20'001;
inline constexpr std::size_t kCameraRelationLookupLimit = 10'001;
extern std::array<std::string, kCameraRelationCapacity> CameraRelationTable;
extern std::int64_t CameraRelationCount;

// The first pass: stores the relations tagged enforcement=maxspeed that name their own device
// node and their own maxspeed. A relation cut off by the end of the file stores nothing.
void ReadEnforcementRelations(LineReader& input);
// The second pass, up to the first relation: each node's speed from its own tags, else from
// the relation that names it as device, and its camera point when that speed is usable. A node
// cut off by the end of the file is taken as complete. False when a point could not be written.
bool ReadCameraNodes(LineReader& input);
// Writes one camera point: fields 1 to 5 of `line` with field 4 encoded, to the tile file of
// `latitude` and to "speedcam.dat". False once the tile writer has failed.
bool AppendCameraPoint(std::string_view line, std::string_view latitude);
