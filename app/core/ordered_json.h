// Writes JSON objects whose members keep the order they were added in (QJsonObject sorts
// its keys, and the messages to the TV have a fixed member order).
#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QString>

namespace orvan {

class OrderedJson {
 public:
  OrderedJson& add(const QString& key, const QJsonValue& value);
  OrderedJson& add(const QString& key, const OrderedJson& object);
  OrderedJson& add(const QString& key, const QList<OrderedJson>& array);

  QByteArray toJson() const { return "{" + body_ + "}"; }

 private:
  OrderedJson& addRaw(const QString& key, const QByteArray& json);

  QByteArray body_;
};

// The JSON text of one value (a string is quoted and escaped).
QByteArray jsonText(const QJsonValue& value);

}  // namespace orvan
