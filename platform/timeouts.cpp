#include "platform/timeouts.h"

#include <charconv>
#include <cstdlib>
#include <cstring>

double TimeoutScale() {
  static const double scale = [] {
    const char* text = std::getenv("OSM2GW_TIMEOUT_SCALE");
    double value = 1.0;
    if (text == nullptr) return value;
    auto [end, error] = std::from_chars(text, text + std::strlen(text), value);
    return error == std::errc() && value > 0 ? value : 1.0;
  }();
  return scale;
}

std::chrono::milliseconds ScaledTimeout(std::chrono::milliseconds limit) {
  const auto scaled = static_cast<long long>(static_cast<double>(limit.count()) * TimeoutScale());
  return std::chrono::milliseconds(scaled > 0 ? scaled : 1);
}
