// The catalogue of regions through QJsonDocument: the one place that reads JSON.
#include "platform/catalogue.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

bool ParseRegionCatalogue(std::string_view json, std::vector<Region>& regions) {
  regions.clear();
  QJsonParseError error{};
  const QJsonDocument document =
      QJsonDocument::fromJson(QByteArray(json.data(), static_cast<qsizetype>(json.size())), &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) return false;
  const QJsonValue features = document.object().value("features");
  if (!features.isArray()) return false;
  for (const QJsonValueRef feature : features.toArray()) {
    const QJsonObject properties = feature.toObject().value("properties").toObject();
    Region region;
    region.id = properties.value("id").toString().toStdString();
    region.name = properties.value("name").toString().toStdString();
    region.parent = properties.value("parent").toString().toStdString();
    region.pbf_url = properties.value("urls").toObject().value("pbf").toString().toStdString();
    if (region.id.empty() || region.pbf_url.empty()) continue;  // no extract to offer
    regions.push_back(std::move(region));
  }
  return true;
}
