// Map pictures drawn with QtGui without a display: a raster of numbered classes, one dot per
// pixel that holds one, markers above them, as PNG bytes. No text is drawn.
#pragma once

#include <cstdint>
#include <span>
#include <string>

struct PictureColour {
  std::uint8_t red = 0, green = 0, blue = 0;
  friend bool operator==(const PictureColour&, const PictureColour&) = default;
};

struct PicturePoint {
  int x = 0, y = 0;
};

struct MapPicture {
  int width = 0, height = 0;
  // One class number per pixel, row by row from the top left: 0 none, n the class whose colour
  // is colours[n - 1]. Dots larger than a pixel are painted from the last class to the first,
  // so where two dots overlap the lower class number lies above.
  std::span<const std::uint8_t> classes;
  std::span<const PictureColour> colours;
  int dot_diameter = 1;  // 1: the pixel itself; more: a disc centred on it
  PictureColour background;
  // Marked above every dot by a black triangle with a white rim, centred on the point.
  std::span<const PicturePoint> markers;
};

// The picture as the bytes of a PNG file; false with `error` set when it cannot be made (no
// memory for the image, say).
bool DrawMapPng(const MapPicture& picture, std::string& png, std::string& error);
