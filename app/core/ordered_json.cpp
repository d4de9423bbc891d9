/*
 * Builds JSON objects as text, one "key":value member at a time, so members keep the order they
 * were added in.
 */
#include "ordered_json.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace orvan {

QByteArray jsonText(const QJsonValue& value) {
  // QJsonDocument can only serialize an array or object, so the value goes in a one-element array
  // and the brackets are cut off: "a" gives ["a"], then "a".
  QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
  return array.mid(1, array.size() - 2);
}

OrderedJson& OrderedJson::addRaw(const QString& key, const QByteArray& json) {
  // A comma is added only before the second and later members.
  if (!body_.isEmpty()) body_ += ',';
  body_ += jsonText(key) + ':' + json;
  return *this;
}

OrderedJson& OrderedJson::add(const QString& key, const QJsonValue& value) {
  return addRaw(key, jsonText(value));
}

OrderedJson& OrderedJson::add(const QString& key, const OrderedJson& object) {
  return addRaw(key, object.toJson());
}

OrderedJson& OrderedJson::add(const QString& key, const QList<OrderedJson>& array) {
  QByteArray json = "[";
  for (qsizetype i = 0; i < array.size(); ++i) {
    if (i > 0) json += ',';
    json += array[i].toJson();
  }
  return addRaw(key, json + "]");
}

}  // namespace orvan
