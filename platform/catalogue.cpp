// The catalogue of regions through QJsonDocument: the one place that reads JSON.
#include "platform/catalogue.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <algorithm>

namespace {

// C0, DEL and C1: one in a field would break the listing of one region a line, four
// tab-separated fields.
bool IsControl(QChar c) {
  return c.category() == QChar::Other_Control;
}

std::string TextOf(const QJsonValue& value) {
  return value.toString().toStdString();
}

// The text with each control character as a blank.
std::string PlainTextOf(const QJsonValue& value) {
  QString text = value.toString();
  std::replace_if(text.begin(), text.end(), IsControl, QChar(u' '));
  return text.toStdString();
}

bool HasControl(const QJsonValue& value) {
  const QString text = value.toString();
  return std::any_of(text.begin(), text.end(), IsControl);
}

}  // namespace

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
    const QJsonValue id = properties.value("id");
    const QJsonObject urls = properties.value("urls").toObject();
    const QJsonValue pbf_url = urls.value("pbf");
    // A control character in the id or the address leaves no region one could ask for.
    if (HasControl(id) || HasControl(pbf_url)) continue;
    Region region;
    region.id = TextOf(id);
    region.name = PlainTextOf(properties.value("name"));
    region.parent = PlainTextOf(properties.value("parent"));
    region.pbf_url = TextOf(pbf_url);
    // An update folder with a control character could not stand in a request: none.
    if (!HasControl(urls.value("updates"))) region.updates_url = TextOf(urls.value("updates"));
    if (region.id.empty() || region.pbf_url.empty()) continue;  // no extract to offer
    regions.push_back(std::move(region));
  }
  return true;
}
