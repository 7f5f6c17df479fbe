// The settings file "osm2Glidewarden.ini" and the ways the tool ends.
#include "shell/shell.h"

std::string LoadedIp;
