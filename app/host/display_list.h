// The displays the TV can pick and the rules that name them.
#pragma once

#include <QList>
#include <QString>
#include <optional>

#include "native_video.h"
#include "ordered_json.h"

namespace orvan {

inline constexpr char kNativeDisplayPrefix[] = "native:";

struct DisplayInfo {
  QString id;
  QString name;
  bool primary = false;
  std::optional<int> x, y, width, height;

  // "id", "name", "primary", and "x", "y", "width", "height" only when all four are known.
  OrderedJson toJson() const;
};

// "native:" + index.
QString nativeDisplayId(int monitor);
// The monitor index of a "native:N" identifier; nullopt for other identifiers.
// Throws std::runtime_error when the identifier starts with "native:" but N is not a decimal
// integer.
std::optional<int> parseNativeDisplayId(const QString& id);

// "2560×1440", or the monitor's tidied label, with the size added when another monitor of
// the list has the same label.
QString monitorLabel(const QList<NativeMonitor>& all, const NativeMonitor& monitor);
// An all-capitals label in title case, keeping short words and words with digits as they are.
QString niceName(const QString& label);

DisplayInfo nativeDisplayInfo(const QList<NativeMonitor>& all, const NativeMonitor& monitor);

}  // namespace orvan
