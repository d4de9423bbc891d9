// The one session object of the host: signalling listener (TCP 47801) with one TV at a time,
// discovery responder, input server, stream control, resolution policy, display list and
// thumbnails. Everything runs on the app thread's event loop; operations that wait are
// coroutines and interleave only at their waits.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QPointer>
#include <QSize>
#include <QTimer>
#include <QVariantMap>
#include <QWebSocket>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

#include "async_mutex.h"
#include "discovery_responder.h"
#include "display_list.h"
#include "host_status.h"
#include "input_server.h"
#include "native_video.h"
#include "ordered_json.h"
#include "webrtc_library.h"

class QTcpServer;
class QTcpSocket;

class QWebSocketServer;

namespace orvan {

inline constexpr int kThumbnailIntervalMs = 3000;
inline constexpr int kResolutionSettleMs = 800;

class HostServer : public QObject {
  Q_OBJECT
  Q_PROPERTY(orvan::HostStatus status READ status NOTIFY changed)
  Q_PROPERTY(QString statusDetail READ statusDetailText NOTIFY changed)
  Q_PROPERTY(bool listening READ listening NOTIFY changed)
  Q_PROPERTY(bool tvConnected READ tvConnected NOTIFY changed)
  Q_PROPERTY(QString tvName READ tvNameText NOTIFY changed)
  Q_PROPERTY(QString tvModel READ tvModelText NOTIFY changed)
  Q_PROPERTY(QString tvAddress READ tvAddressText NOTIFY changed)
  Q_PROPERTY(QSize tvScreen READ tvScreen NOTIFY changed)
  Q_PROPERTY(QString currentDisplayId READ currentDisplayIdText NOTIFY changed)
  Q_PROPERTY(QString audioMode READ audioModeText NOTIFY changed)
  Q_PROPERTY(QSize streamResolution READ streamResolutionSize NOTIFY changed)
  Q_PROPERTY(QVariantMap thumbnails READ thumbnailsMap NOTIFY changed)
  Q_PROPERTY(orvan::InputServer* input READ input CONSTANT)

 public:
  using Resolution = std::optional<QSize>;  // none: keep the PC's own mode

  // `webrtc` may be null: then there are no WebRTC screens and no WebRTC fallback.
  HostServer(Messenger& messenger, WebRtcLibrary* webrtc, QObject* parent = nullptr);
  ~HostServer() override;

  // Binds every endpoint, in order; fails with the error of the step that failed and keeps
  // what was bound before it.
  QCoro::Task<> start();
  QCoro::Task<> shutdown();

  QCoro::Task<QList<DisplayInfo>> listDisplays();
  QCoro::Task<> refreshThumbnails();
  QCoro::Task<> switchDisplay(QString id);
  QCoro::Task<> stopFromPc();
  QCoro::Task<> setStreamResolution(Resolution value);

  // What the user interface reads.
  HostStatus status() const { return status_; }
  const std::optional<QString>& statusDetail() const { return statusDetail_; }
  bool listening() const { return httpServer_ != nullptr; }
  bool tvConnected() const { return tvSocket_ != nullptr; }
  const std::optional<QString>& tvName() const { return tvName_; }
  const std::optional<QString>& tvModel() const { return tvModel_; }
  const std::optional<QString>& tvAddress() const { return tvAddress_; }
  QSize tvScreen() const { return tvScreen_; }
  const std::optional<QString>& currentDisplayId() const { return currentDisplayId_; }
  const std::optional<QString>& videoMode() const { return videoMode_; }
  const std::optional<QString>& audioMode() const { return audioMode_; }
  int streamEpoch() const { return streamEpoch_; }
  bool nativeAvailable() const { return nativeAvailable_; }
  Resolution streamResolution() const { return streamResolution_; }
  bool resolutionPicked() const { return resolutionPicked_; }
  std::optional<int> changedMonitor() const { return changedMonitor_; }
  const QMap<QString, QByteArray>& thumbnails() const { return thumbnails_; }
  bool switching() const { return switching_; }
  InputServer* input() { return &input_; }

 signals:
  void changed();

 private:
  // Signalling connections.
  void _onNewHttpConnection();
  void _onHttpData(QTcpSocket* socket);
  QCoro::Task<> _onUpgradeRequest(QPointer<QTcpSocket> socket);
  void _onWebSocketUpgraded();
  QCoro::Task<> _onConnectionDone(QWebSocket* socket);
  QCoro::Task<> _onMessage(QPointer<QWebSocket> socket, QString text);
  QCoro::Task<> _dispatch(QJsonObject message, QSet<QString> nonIntegerKeys);
  QCoro::Task<> _onHello(QJsonObject message, QSet<QString> nonIntegerKeys);
  QCoro::Task<> _closeSocket(QWebSocket* socket, int code, QString reason);

  void _send(const OrderedJson& message);
  void _setStatus(HostStatus status, std::optional<QString> detail = std::nullopt);

  // Stream control.
  QCoro::Task<> _startStream(QString id);
  QCoro::Task<> _startStreamLocked(QString id);
  QCoro::Task<> _stopStream(std::optional<int> keepResolutionOn = std::nullopt);
  QCoro::Task<> _startWebRtc(QString sourceId);
  QCoro::Task<QString> _fallbackSource(int monitor);
  void _applyEncoderSettings(NativeStartOptions& options) const;

  // Resolution policy.
  QCoro::Task<> _autoResolutionFor(int monitor);
  QCoro::Task<> _applyStreamResolution(int monitor);

  // Display list and thumbnails.
  QCoro::Task<QList<DisplayInfo>> _webrtcDisplays();
  void _sendThumbs();

  // Property readers.
  QString statusDetailText() const { return statusDetail_.value_or(QString()); }
  QString tvNameText() const { return tvName_.value_or(QString()); }
  QString tvModelText() const { return tvModel_.value_or(QString()); }
  QString tvAddressText() const { return tvAddress_.value_or(QString()); }
  QString currentDisplayIdText() const { return currentDisplayId_.value_or(QString()); }
  QString audioModeText() const { return audioMode_.value_or(QString()); }
  QSize streamResolutionSize() const { return streamResolution_.value_or(QSize()); }
  QVariantMap thumbnailsMap() const;

  NativeVideo native_;
  WebRtcLibrary* webrtc_;
  InputServer input_;

  QTcpServer* httpServer_ = nullptr;
  QWebSocketServer* webSocketServer_ = nullptr;
  std::unique_ptr<DiscoveryResponder> discovery_;
  QPointer<QWebSocket> tvSocket_;
  std::optional<QString> tvAddress_;
  std::optional<QString> tvName_;
  std::optional<QString> tvModel_;
  QSize tvScreen_{1920, 1080};

  std::optional<QString> currentDisplayId_;
  int streamEpoch_ = 0;
  std::optional<QString> videoMode_;
  std::optional<QString> audioMode_;
  bool nativeAvailable_ = false;
  QMap<QString, QByteArray> thumbnails_;
  QTimer* thumbnailTimer_ = nullptr;
  bool thumbnailsBusy_ = false;
  HostStatus status_ = HostStatus::stopped;
  std::optional<QString> statusDetail_;
  bool switching_ = false;

  Resolution streamResolution_ = QSize(1920, 1080);
  bool resolutionPicked_ = false;
  std::optional<int> changedMonitor_;
  QHash<int, double> monitorAspect_;

  // Starts and stops run one at a time; a start that finds a newer start waiting behind it
  // gives way to it.
  AsyncMutex streamGate_;
  quint64 startRequests_ = 0;
};

}  // namespace orvan
