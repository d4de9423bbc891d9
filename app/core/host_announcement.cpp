/*
 * Builds the host's discovery announcement as ordered JSON and derives the host name it shows,
 * from the local host name or a given one.
 */
#include "host_announcement.h"

#include <QHostInfo>

#include "ordered_json.h"

namespace orvan {

QString hostOsName() {
#ifdef _WIN32
  return QStringLiteral("windows");
#else
  return QStringLiteral("linux");
#endif
}

QByteArray HostAnnouncement::toJson() const {
  return OrderedJson()
      .add("type", "mirelo_host")
      .add("name", name)
      .add("os", os)
      .add("port", port)
      .add("gamepad", gamepad)
      .toJson();
}

QString hostDisplayName(const QString& localHostName) {
  static const QString suffix = QStringLiteral(".local");
  // Only a trailing, lower-case ".local" is cut: "studio-pc.local" gives "studio-pc", ".local"
  // gives an empty name.
  if (localHostName.endsWith(suffix, Qt::CaseSensitive)) {
    return localHostName.left(localHostName.size() - suffix.size());
  }
  return localHostName;
}

QString hostDisplayName() { return hostDisplayName(QHostInfo::localHostName()); }

}  // namespace orvan
