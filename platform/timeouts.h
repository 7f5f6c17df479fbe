// Network time limits. Every limit of the program passes through ScaledTimeout, so that tests
// can shorten all of them at once with the environment variable OSM2GW_TIMEOUT_SCALE (a factor,
// default 1).
#pragma once

#include <chrono>

double TimeoutScale();
std::chrono::milliseconds ScaledTimeout(std::chrono::milliseconds limit);
