/*
 * Turns native monitors into the display entries offered to the TV. Identifiers have the form
 * "native:N", and parsing tells them apart from other sources. Names come from the monitor label,
 * tidied when it is all capitals, with the size added when two monitors share a label.
 */
#include "display_list.h"

#include <QStringList>
#include <stdexcept>

namespace orvan {

OrderedJson DisplayInfo::toJson() const {
  OrderedJson json;
  json.add("id", id).add("name", name).add("primary", primary);
  // Position and size are written only when all four are known; a display without them gets just
  // id, name and primary.
  if (x && y && width && height) {
    json.add("x", *x).add("y", *y).add("width", *width).add("height", *height);
  }
  return json;
}

QString nativeDisplayId(int monitor) {
  return QString::fromLatin1(kNativeDisplayPrefix) + QString::number(monitor);
}

std::optional<int> parseNativeDisplayId(const QString& id) {
  const QString prefix = QString::fromLatin1(kNativeDisplayPrefix);
  if (!id.startsWith(prefix)) return std::nullopt;
  const QString rest = id.mid(prefix.size());
  // An empty rest never parses, so "native:" throws.
  bool digits_only = !rest.isEmpty();
  for (qsizetype i = 0; i < rest.size(); ++i) {
    // A leading minus counts as a sign only when digits follow; a plus sign, space or dot clears
    // digits_only and the call throws.
    const bool sign = i == 0 && rest[i] == u'-' && rest.size() > 1;
    if (!sign && (rest[i] < u'0' || rest[i] > u'9')) digits_only = false;
  }
  bool ok = false;
  // toInt also fails on overflow, so "native:99999999999" throws even though it is all digits.
  const int index = digits_only ? rest.toInt(&ok, 10) : 0;
  if (!ok) throw std::runtime_error("invalid display id: " + id.toStdString());
  return index;
}

QString monitorLabel(const QList<NativeMonitor>& all, const NativeMonitor& monitor) {
  // QChar 0x00D7 is the multiplication sign, giving "2560×1440".
  const QString size = QString::number(monitor.width) + QChar(0x00D7) + QString::number(monitor.height);
  if (monitor.label.isEmpty()) return size;
  const QString nice = niceName(monitor.label);
  qsizetype same = 0;
  // The count includes the monitor itself, so two monitors with the same label give 2.
  for (const auto& other : all) same += other.label == monitor.label ? 1 : 0;
  if (same < 2) return nice;
  return nice + QStringLiteral(" \u00B7 ") + size;
}

QString niceName(const QString& label) {
  // A label holding any lower-case letter is kept as it is; toUpper also covers accented letters,
  // so "ÉCRAN" counts as all capitals.
  if (label != label.toUpper()) return label;
  QStringList words = label.split(u' ');
  for (QString& word : words) {
    const bool has_digit =
        std::any_of(word.begin(), word.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
    // Words of three letters or fewer, or with a digit, stay as they are: "LG" and "X34" are kept,
    // "DELL" becomes "Dell".
    if (word.size() <= 3 || has_digit) continue;
    word = word.left(1) + word.mid(1).toLower();
  }
  return words.join(u' ');
}

DisplayInfo nativeDisplayInfo(const QList<NativeMonitor>& all, const NativeMonitor& monitor) {
  DisplayInfo info;
  info.id = nativeDisplayId(monitor.index);
  info.name = monitorLabel(all, monitor);
  info.primary = monitor.primary;
  info.x = monitor.left;
  info.y = monitor.top;
  info.width = monitor.width;
  info.height = monitor.height;
  return info;
}

}  // namespace orvan
