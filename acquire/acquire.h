// Map-data acquisition: the extract server check, the extract download, and the conversion,
// filter, delete and archive steps that turn an extract into "temp.osm" and "blitz.osm" and
// the data folder into "osm_daten.zip".
#pragma once

#include <string>
#include <string_view>

#include "shell/shell.h"

// ---- extract_server.cpp ----

// ---- download.cpp ----

// ---- commands.cpp ----
