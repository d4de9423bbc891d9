// What the host tells a TV that probes for hosts on the network.
#pragma once

#include <QByteArray>
#include <QString>

namespace orvan {

inline constexpr quint16 kDiscoveryPort = 47800;
inline constexpr quint16 kSignallingPort = 47801;
inline constexpr char kDiscoveryProbe[] = "MIRELO_DISCOVER_V1";

// "windows" on Windows builds, "linux" on Linux builds.
QString hostOsName();

struct HostAnnouncement {
  QString name;
  QString os;
  int port = kSignallingPort;
  bool gamepad = true;

  // {"type": "mirelo_host", "name", "os", "port", "gamepad"}, members in this order.
  QByteArray toJson() const;
};

// The machine's host name without a final ".local" (only at the very end, case-sensitive).
QString hostDisplayName(const QString& localHostName);
QString hostDisplayName();

}  // namespace orvan
