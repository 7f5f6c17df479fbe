// The one place that draws with QtGui: QImage and QPainter work without a QGuiApplication and
// without a display (the raster engine), and the PNG writer is built into QtGui.
#include "platform/map_picture.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QPolygon>

namespace {

QRgb ToQRgb(PictureColour colour) {
  return qRgb(colour.red, colour.green, colour.blue);
}

// Single pixels are set in the image's rows directly: a large region has millions of them.
void SetPixels(QImage& image, const MapPicture& picture) {
  for (int y = 0; y < picture.height; ++y) {
    auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
    const std::uint8_t* classes =
        picture.classes.data() +
        static_cast<std::size_t>(y) * static_cast<std::size_t>(picture.width);
    for (int x = 0; x < picture.width; ++x) {
      if (classes[x] != 0) row[x] = ToQRgb(picture.colours[classes[x] - 1U]);
    }
  }
}

// Discs, without antialiasing: every pixel of a dot has exactly its class's colour.
void PaintDots(QPainter& painter, const MapPicture& picture) {
  const int radius = picture.dot_diameter / 2;
  painter.setPen(Qt::NoPen);
  for (std::size_t colour = picture.colours.size(); colour-- > 0;) {
    const auto wanted = static_cast<std::uint8_t>(colour + 1);
    painter.setBrush(QColor(ToQRgb(picture.colours[colour])));
    for (int y = 0; y < picture.height; ++y) {
      const std::uint8_t* classes =
          picture.classes.data() +
          static_cast<std::size_t>(y) * static_cast<std::size_t>(picture.width);
      for (int x = 0; x < picture.width; ++x) {
        if (classes[x] == wanted) {
          painter.drawEllipse(QPoint(x, y), radius, radius);
        }
      }
    }
  }
}

void PaintMarkers(QPainter& painter, const MapPicture& picture) {
  painter.setPen(QPen(Qt::white, 1));
  painter.setBrush(Qt::black);
  for (const PicturePoint& point : picture.markers) {
    const QPolygon triangle({QPoint(point.x, point.y - 7), QPoint(point.x - 7, point.y + 5),
                             QPoint(point.x + 7, point.y + 5)});
    painter.drawPolygon(triangle);
  }
}

}  // namespace

bool DrawMapPng(const MapPicture& picture, std::string& png, std::string& error) {
  const auto pixels =
      static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height);
  if (picture.width <= 0 || picture.height <= 0 || picture.classes.size() != pixels) {
    error = "the map has no pixels";
    return false;
  }
  QImage image(picture.width, picture.height, QImage::Format_RGB32);
  if (image.isNull()) {
    error = "not enough memory for a map of " + std::to_string(picture.width) + " x " +
            std::to_string(picture.height) + " pixels";
    return false;
  }
  image.fill(ToQRgb(picture.background));
  if (picture.dot_diameter <= 1) SetPixels(image, picture);
  {
    QPainter painter(&image);
    if (picture.dot_diameter > 1) PaintDots(painter, picture);
    PaintMarkers(painter, picture);
  }
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  if (!image.save(&buffer, "PNG")) {
    error = "the PNG writer failed";
    return false;
  }
  png.assign(bytes.constData(), static_cast<std::size_t>(bytes.size()));
  return true;
}
