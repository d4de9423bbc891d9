/*
 * Runs the host side of a TV session: a TCP port for signalling, a UDP discovery responder, and
 * the native video, audio and input services. A plain HTTP request gets a 404, while an upgrade
 * request becomes the single TV WebSocket; a newer connection replaces the older one. JSON
 * messages from the TV are checked and dispatched to hello, start and stop handlers, and failures
 * go back to the TV as an error message. Stream starts and stops run under streamGate_, which
 * orders them one at a time. The state they share includes the current display, the video and
 * audio modes and the monitor whose resolution was changed.
 */
#include "host_server.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>
#include <QWebSocketServer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <qcoro/qcorotimer.h>
#include <stdexcept>

#include "log.h"
#include "signal_awaiter.h"

namespace orvan {
namespace {

using namespace std::chrono_literals;

// The largest HTTP request head read before routing; a longer head without its blank line gets the
// 404.
constexpr qsizetype kMaxRequestHead = 16 * 1024;
// Limit on one incoming WebSocket message, 4 MiB.
constexpr qint64 kMaxSignallingMessage = 4 * 1024 * 1024;
constexpr auto kRequestHeadTimeout = 10s;
constexpr auto kCloseTimeout = 2s;
// How long shutdown waits for a running thumbnail refresh, in 20 ms steps.
constexpr int kShutdownRefreshWaitMs = 10000;
// The WebSocket close code for "going away", sent to a connection being replaced.
constexpr int kCloseGoingAway = 1001;
constexpr double kReferenceAspect = 16.0 / 9.0;
// An aspect within 0.03 of 16:9 counts as 16:9: 2560×1440 gives 1.778 and counts, 1920×1200 gives
// 1.6 and does not.
constexpr double kAspectTolerance = 0.03;
constexpr int k4kWidth = 3840;
// Above this pixel count the encoder gets the larger bitrate; 1920×1080 itself is not above it.
constexpr qint64 kFullHdPixels = 1920 * 1080;

const QString kNative = QStringLiteral("native");
const QString kWebRtc = QStringLiteral("webrtc");
const QString kPcm = QStringLiteral("pcm");
const QString kNoAudio = QStringLiteral("none");

std::runtime_error messageError(const QString& text) {
  return std::runtime_error(text.toStdString());
}

// A header block asks for a WebSocket when its "Upgrade" header names websocket.
bool isWebSocketUpgrade(const QByteArray& head) {
  const QList<QByteArray> lines = head.split('\n');
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const QByteArray line = lines[i].trimmed();
    const qsizetype colon = line.indexOf(':');
    if (colon < 0) continue;
    if (line.left(colon).trimmed().toLower() == "upgrade" &&
        line.mid(colon + 1).toLower().contains("websocket")) {
      return true;
    }
  }
  return false;
}

// The keys, at any depth, whose value is a number written with a fraction or an exponent.
// The JSON parser keeps only the value, and 1.92e3 and 1920.0 would pass for integers.
QSet<QString> keysWithNonIntegerNumbers(const QByteArray& json) {
  // lastKey is the most recent key at any depth, so a number is charged to the key written just
  // before it.
  QSet<QString> keys;
  QString lastKey;
  bool afterColon = false;
  for (qsizetype i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (c == '"') {
      // A backslash skips two bytes so an escaped quote does not end the string; the key is kept
      // as raw text.
      const qsizetype start = ++i;
      while (i < json.size() && json[i] != '"') i += json[i] == '\\' ? 2 : 1;
      // A string read right after a colon is a value and does not change lastKey.
      if (!afterColon) lastKey = QString::fromUtf8(json.mid(start, i - start));
      afterColon = false;
    } else if (c == ':') {
      afterColon = true;
    } else if (afterColon && (c == '-' || (c >= '0' && c <= '9'))) {
      const qsizetype start = i;
      while (i + 1 < json.size() && QByteArrayView("+-.0123456789eE").contains(json[i + 1])) ++i;
      const QByteArray lexeme = json.mid(start, i - start + 1);
      if (lexeme.contains('.') || lexeme.contains('e') || lexeme.contains('E')) keys.insert(lastKey);
      afterColon = false;
    } else if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
      afterColon = false;
    }
  }
  return keys;
}

// An optional integer member: absent or null gives nullopt; anything but a JSON number
// written without fraction or exponent, in 32-bit range, fails the message.
std::optional<int> optionalInt(const QJsonObject& message, const char* key,
                               const QSet<QString>& nonIntegerKeys) {
  const QJsonValue value = message.value(QLatin1String(key));
  if (value.isUndefined() || value.isNull()) return std::nullopt;
  const QVariant number = value.toVariant();
  // Only a value that converts to a 64-bit integer and was written without a fraction or exponent
  // passes; doubles, strings and booleans all throw.
  if (number.typeId() == QMetaType::LongLong && !nonIntegerKeys.contains(QLatin1String(key))) {
    const qlonglong n = number.toLongLong();
    // Values outside 32-bit range such as 2147483648 fall through and throw.
    if (n >= INT32_MIN && n <= INT32_MAX) return static_cast<int>(n);
  }
  throw messageError(QStringLiteral("\"%1\" must be an integer").arg(QLatin1String(key)));
}

std::optional<QString> optionalString(const QJsonObject& message, const char* key) {
  const QJsonValue value = message.value(QLatin1String(key));
  if (value.isUndefined() || value.isNull()) return std::nullopt;
  if (!value.isString()) {
    throw messageError(QStringLiteral("\"%1\" must be a text").arg(QLatin1String(key)));
  }
  return value.toString();
}

QString requiredString(const QJsonObject& message, const char* key) {
  const QJsonValue value = message.value(QLatin1String(key));
  if (!value.isString()) {
    throw messageError(QStringLiteral("\"%1\" is required and must be a text").arg(QLatin1String(key)));
  }
  return value.toString();
}

// "ice" must carry a candidate object whose members have the right types.
void checkIceCandidate(const QJsonObject& message, const QSet<QString>& nonIntegerKeys) {
  const QJsonValue candidate = message.value(QLatin1String("candidate"));
  if (!candidate.isObject()) throw messageError(QStringLiteral("\"candidate\" must be an object"));
  const QJsonObject object = candidate.toObject();
  // The results are thrown away; these calls only check the member types and throw on a mismatch.
  optionalString(object, "candidate");
  optionalString(object, "sdpMid");
  optionalInt(object, "sdpMLineIndex", nonIntegerKeys);
}

QString describe(const HostServer::Resolution& resolution) {
  // Text for log lines; an empty Resolution means no forced mode.
  if (!resolution) return QStringLiteral("null");
  return QStringLiteral("(%1, %2)").arg(resolution->width()).arg(resolution->height());
}

std::optional<QString> peerAddressText(const QHostAddress& address) {
  if (address.isNull()) return std::nullopt;
  bool isV4 = false;
  const quint32 v4 = address.toIPv4Address(&isV4);
  // toIPv4Address also succeeds for an IPv4-mapped IPv6 address, so such a peer is given in dotted
  // IPv4 form.
  return isV4 ? QHostAddress(v4).toString() : address.toString();
}

}  // namespace

HostServer::HostServer(Messenger& messenger, WebRtcLibrary* webrtc, QObject* parent)
    : QObject(parent), native_(messenger), webrtc_(webrtc), input_(messenger) {}

HostServer::~HostServer() = default;

// ---------------------------------------------------------------------------------------------
// Lifecycle

QCoro::Task<> HostServer::start() {
  // The listening server is created first; on failure it is deleted and start throws before
  // anything else is set up.
  auto* server = new QTcpServer(this);
  if (!server->listen(QHostAddress::AnyIPv4, kSignallingPort)) {
    const QString error = server->errorString();
    delete server;
    throw messageError(QStringLiteral("cannot listen on TCP port %1: %2").arg(kSignallingPort).arg(error));
  }
  httpServer_ = server;
  webSocketServer_ =
      new QWebSocketServer(QStringLiteral("Orvan"), QWebSocketServer::NonSecureMode, this);
  connect(webSocketServer_, &QWebSocketServer::newConnection, this,
          &HostServer::_onWebSocketUpgraded);
  connect(server, &QTcpServer::newConnection, this, &HostServer::_onNewHttpConnection);
  emit changed();

  // The responder announces the signalling port so the TV knows where to connect; its start throws
  // if the discovery port is taken.
  discovery_ = std::make_unique<DiscoveryResponder>(
      HostAnnouncement{hostDisplayName(), hostOsName(), kSignallingPort, true});
  discovery_->start();

  // Whether the native pipeline works decides both the display source and whether thumbnails are
  // refreshed.
  nativeAvailable_ = co_await native_.isAvailable();
  sessionLog(QStringLiteral("native video pipeline available: %1")
                 .arg(nativeAvailable_ ? QStringLiteral("true") : QStringLiteral("false")));

  co_await input_.start();
  _setStatus(HostStatus::waiting);

  if (nativeAvailable_) {
    // The first refresh starts at once instead of after the first interval.
    refreshThumbnails();  // not waited for
    thumbnailTimer_ = new QTimer(this);
    thumbnailTimer_->setInterval(kThumbnailIntervalMs);
    connect(thumbnailTimer_, &QTimer::timeout, this, [this] { refreshThumbnails(); });
    thumbnailTimer_->start();
  }
}

QCoro::Task<> HostServer::shutdown() {
  if (thumbnailTimer_) {
    thumbnailTimer_->stop();
    thumbnailTimer_->deleteLater();
    thumbnailTimer_ = nullptr;
  }
  // A refresh still waiting on the native side would otherwise outlive the session.
  for (int waited = 0; thumbnailsBusy_ && waited < kShutdownRefreshWaitMs; waited += 20) {
    co_await QCoro::sleepFor(20ms);
  }
  {
    // The gate makes this stop wait for any start or stop already in progress.
    auto gate = co_await streamGate_.lock();
    co_await _stopStream();
  }
  if (tvSocket_) co_await _closeSocket(tvSocket_, QWebSocketProtocol::CloseCodeNormal, QString());
  if (discovery_) discovery_->stop();
  co_await input_.stop();
  if (httpServer_) {
    // Deleting the servers drops every connection that is still open.
    httpServer_->close();
    // The WebSocket server is deleted before the TCP server, and both pointers are cleared so
    // later calls see them as gone.
    delete webSocketServer_;
    delete httpServer_;
    webSocketServer_ = nullptr;
    httpServer_ = nullptr;
  }
  _setStatus(HostStatus::stopped);
}

// ---------------------------------------------------------------------------------------------
// Signalling connections

void HostServer::_onNewHttpConnection() {
  while (QTcpSocket* socket = httpServer_->nextPendingConnection()) {
    // Each socket is routed once, in _onHttpData, as soon as its request head is complete.
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { _onHttpData(socket); });
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    // A client that never finishes its request head does not keep a socket forever.
    QTimer::singleShot(kRequestHeadTimeout, socket, [socket] {
      // Routed sockets carry the orvanRouted property, so the timer aborts only sockets whose head
      // never arrived.
      if (!socket->property("orvanRouted").toBool()) socket->abort();
    });
  }
}

void HostServer::_onHttpData(QTcpSocket* socket) {
  // peek leaves the bytes buffered, so the WebSocket server can still read the whole handshake
  // from the socket.
  const QByteArray head = socket->peek(kMaxRequestHead + 1);
  const qsizetype end = head.indexOf("\r\n\r\n");
  // Routing waits until either the blank line arrives or more than kMaxRequestHead bytes are
  // buffered.
  if (end < 0 && head.size() <= kMaxRequestHead) return;  // wait for the rest of the head
  // readyRead is disconnected so later data is not routed a second time.
  disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
  socket->setProperty("orvanRouted", true);
  if (end >= 0 && isWebSocketUpgrade(head.left(end))) {
    _onUpgradeRequest(socket);
    return;
  }
  socket->readAll();  // unread data would turn the close into a reset and lose the answer
  socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  socket->disconnectFromHost();
}

// The socket is held in a QPointer because it can be deleted during the awaits, for example when
// the client hangs up.
QCoro::Task<> HostServer::_onUpgradeRequest(QPointer<QTcpSocket> socket) {
  if (tvSocket_) {
    {
      auto gate = co_await streamGate_.lock();
      // The stream of the old TV is stopped before the old connection is closed.
      co_await _stopStream();
    }
    // From here on the old connection is no longer the TV: its messages and its close are
    // ignored.
    QWebSocket* old = tvSocket_;
    tvSocket_ = nullptr;
    if (old) co_await _closeSocket(old, kCloseGoingAway, QStringLiteral("replaced"));
  }
  // The socket may have gone, or shutdown may have deleted the WebSocket server, while this
  // coroutine waited.
  if (!socket || !webSocketServer_) co_return;
  webSocketServer_->handleConnection(socket);
}

void HostServer::_onWebSocketUpgraded() {
  while (QWebSocket* socket = webSocketServer_->nextPendingConnection()) {
    // An upgrade here that is not the current TV means two handshakes overlapped.
    if (tvSocket_ && tvSocket_ != socket) {
      // Two upgrades overlapped: the later one is the TV.
      QWebSocket* old = tvSocket_;
      tvSocket_ = nullptr;
      // The close task is started and not awaited, since this slot is not a coroutine.
      _closeSocket(old, kCloseGoingAway, QStringLiteral("replaced"));
    }
    socket->setMaxAllowedIncomingMessageSize(kMaxSignallingMessage);
    tvSocket_ = socket;
    tvAddress_ = peerAddressText(socket->peerAddress());
    tvName_.reset();
    tvModel_.reset();
    // Input is accepted only from the TV's address; an unknown address becomes an empty string.
    input_.setAllowedPeer(tvAddress_.value_or(QString()));
    // The message handler gets a QPointer so it can detect a socket deleted before the message is
    // handled.
    QPointer<QWebSocket> guarded(socket);
    connect(socket, &QWebSocket::textMessageReceived, this,
            [this, guarded](const QString& text) { _onMessage(guarded, text); });
    connect(socket, &QWebSocket::disconnected, this,
            [this, socket] { _onConnectionDone(socket); });
    _setStatus(HostStatus::tvConnected, tvAddress_);
  }
}

QCoro::Task<> HostServer::_onConnectionDone(QWebSocket* socket) {
  // Deletion is deferred, so the pointer stays valid for the comparison below.
  socket->deleteLater();
  if (socket != tvSocket_) co_return;  // a replaced connection changes nothing
  tvSocket_ = nullptr;
  tvAddress_.reset();
  tvName_.reset();
  tvModel_.reset();
  input_.setAllowedPeer(QString());
  {
    auto gate = co_await streamGate_.lock();
    co_await _stopStream();
  }
  _setStatus(HostStatus::waiting);
}

QCoro::Task<> HostServer::_closeSocket(QWebSocket* socket, int code, QString reason) {
  QPointer<QWebSocket> guarded(socket);
  // A socket that is already unconnected needs no close handshake.
  if (socket->state() == QAbstractSocket::UnconnectedState) co_return;
  socket->close(static_cast<QWebSocketProtocol::CloseCode>(code), reason);
  // close can disconnect at once, so the state is checked again before waiting.
  if (!guarded || guarded->state() == QAbstractSocket::UnconnectedState) co_return;
  // If the peer does not answer the close within 2 s, the socket is aborted.
  const bool closed = co_await waitForSignal(socket, &QWebSocket::disconnected, kCloseTimeout);
  if (!closed && guarded) guarded->abort();
}

QCoro::Task<> HostServer::_onMessage(QPointer<QWebSocket> socket, QString text) {
  // Messages from a replaced or deleted connection are ignored.
  if (!socket || socket != tvSocket_) co_return;
  const QByteArray json = text.toUtf8();
  QJsonParseError parseError;
  const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
  // Text that is not a JSON object is dropped without an answer.
  if (parseError.error != QJsonParseError::NoError || !document.isObject()) co_return;
  try {
    // The key scan runs on the same bytes that were parsed, so it sees how each number was
    // written.
    co_await _dispatch(document.object(), keysWithNonIntegerNumbers(json));
  } catch (const std::exception& failure) {
    const QString message = QString::fromStdString(failure.what());
    // Any exception from a handler becomes an error message to the TV and the host's error status.
    _send(OrderedJson().add("type", "error").add("message", message));
    _setStatus(HostStatus::error, message);
  }
}

QCoro::Task<> HostServer::_dispatch(QJsonObject message, QSet<QString> nonIntegerKeys) {
  // A missing or unknown type matches nothing and is ignored.
  const QString type = message.value(QLatin1String("type")).toString();
  if (type == QLatin1String("hello")) {
    co_await _onHello(message, nonIntegerKeys);
  } else if (type == QLatin1String("start")) {
    co_await _startStream(requiredString(message, "displayId"));
  } else if (type == QLatin1String("stop")) {
    {
      auto gate = co_await streamGate_.lock();
      co_await _stopStream();
    }
    // After a stop the TV gets the thumbnails again.
    _sendThumbs();
  } else if (type == QLatin1String("answer")) {
    // Only a WebRTC stream reads the answer, and this host has no WebRTC stream running.
  } else if (type == QLatin1String("ice")) {
    // An ice message is only checked for types and is otherwise ignored.
    checkIceCandidate(message, nonIntegerKeys);
  }
}

QCoro::Task<> HostServer::_onHello(QJsonObject message, QSet<QString> nonIntegerKeys) {
  // Read everything first so that a bad member stores nothing.
  const auto width = optionalInt(message, "screenWidth", nonIntegerKeys);
  const auto height = optionalInt(message, "screenHeight", nonIntegerKeys);
  const auto name = optionalString(message, "name");
  const auto model = optionalString(message, "model");
  // Missing sizes fall back to 1920×1080.
  tvScreen_ = QSize(width.value_or(1920), height.value_or(1080));
  tvName_ = name;
  tvModel_ = model;
  // Until the user picks a resolution, a TV at least 3840 wide gets the monitor's own mode and
  // others get 1920×1080.
  if (!resolutionPicked_) {
    streamResolution_ = tvScreen_.width() >= k4kWidth ? Resolution() : Resolution(QSize(1920, 1080));
  }
  sessionLog(QStringLiteral("TV screen %1x%2").arg(tvScreen_.width()).arg(tvScreen_.height()));
  emit changed();

  const QList<DisplayInfo> displays = co_await listDisplays();
  QList<OrderedJson> list;
  for (const auto& display : displays) list.append(display.toJson());
  _send(OrderedJson().add("type", "displays").add("displays", list));
  _sendThumbs();
}

void HostServer::_send(const OrderedJson& message) {
  if (!tvSocket_) return;
  tvSocket_->sendTextMessage(QString::fromUtf8(message.toJson()));
}

void HostServer::_setStatus(HostStatus status, std::optional<QString> detail) {
  status_ = status;
  statusDetail_ = std::move(detail);
  emit changed();
}

// ---------------------------------------------------------------------------------------------
// Stream control

QCoro::Task<> HostServer::_startStream(QString id) {
  // Parsing first means a bad identifier throws before the request counter changes.
  parseNativeDisplayId(id);  // a malformed native identifier fails before anything changes
  const quint64 request = ++startRequests_;
  auto gate = co_await streamGate_.lock();
  // Only the latest request runs: if starts 1 and 2 both wait on the gate, start 1 finds the
  // counter at 2 when it gets the gate and returns.
  if (request != startRequests_) co_return;  // a newer start is waiting and replaces this one
  co_await _startStreamLocked(id);
}

void HostServer::_applyEncoderSettings(NativeStartOptions& options) const {
  // The TV size is clamped to 1280–3840 by 720–2160: a 3840×2160 TV gets 50000 kbps and preset 3,
  // a 1366×768 TV 20000 kbps and preset 7.
  options.maxWidth = std::clamp(tvScreen_.width(), 1280, 3840);
  options.maxHeight = std::clamp(tvScreen_.height(), 720, 2160);
  options.fps = 60;
  const bool large = qint64(options.maxWidth) * options.maxHeight > kFullHdPixels;
  options.bitrateKbps = large ? 50000 : 20000;
  options.preset = large ? 3 : 7;
}

QCoro::Task<> HostServer::_startStreamLocked(QString id) {
  const std::optional<int> monitor = parseNativeDisplayId(id);
  // Passing the monitor keeps a resolution already changed on it, so restarting on the same
  // monitor does not restore and change the mode again.
  co_await _stopStream(monitor);
  currentDisplayId_ = id;
  // The epoch goes up on every start and travels in the video message.
  streamEpoch_ += 1;

  std::optional<OrderedJson> video;
  QString fallbackSource = id;
  if (monitor) {
    co_await _autoResolutionFor(*monitor);
    co_await _applyStreamResolution(*monitor);
    NativeStartOptions options;
    options.monitor = *monitor;
    _applyEncoderSettings(options);
    try {
      // Without the TV's address the native start fails and the code falls back to WebRTC.
      if (!tvAddress_) throw std::runtime_error("the TV's address is unknown");
      options.host = *tvAddress_;
      const QSize size = co_await native_.start(options);
      videoMode_ = kNative;
      video = OrderedJson()
                  .add("type", "video")
                  .add("displayId", id)
                  .add("epoch", streamEpoch_)
                  .add("mode", kNative)
                  .add("port", kNativeVideoPort)
                  .add("width", size.width())
                  .add("height", size.height());
    } catch (const std::exception& failure) {
      sessionLog(QStringLiteral("native video failed, using WebRTC: %1").arg(failure.what()));
    }
    // _stopStream cleared videoMode_, so it is set here only when the native start succeeded.
    if (!videoMode_) fallbackSource = co_await _fallbackSource(*monitor);
  }
  if (!videoMode_) videoMode_ = kWebRtc;
  // Input follows the streamed monitor; -1 is passed for a non-native source.
  co_await input_.setMonitor(monitor.value_or(-1));
  if (!video) {
    video = OrderedJson()
                .add("type", "video")
                .add("displayId", id)
                .add("epoch", streamEpoch_)
                .add("mode", kWebRtc);
  }
  _send(*video);

  if (videoMode_ == kNative) {
    try {
      // The address is known here, because native mode was set only after the address check
      // passed.
      co_await native_.startAudio(*tvAddress_);
      audioMode_ = kPcm;
    } catch (const std::exception& failure) {
      sessionLog(QStringLiteral("native audio failed: %1").arg(failure.what()));
      // When audio fails the mode becomes "none", and the audio message below is still sent with
      // that mode.
      audioMode_ = kNoAudio;
    }
    _send(OrderedJson().add("type", "audio").add("mode", *audioMode_).add("port", kNativeAudioPort));
    _setStatus(HostStatus::streaming);
  } else {
    co_await _startWebRtc(fallbackSource);
  }
}

QCoro::Task<QString> HostServer::_fallbackSource(int monitor) {
  const QList<DisplayInfo> sources = co_await _webrtcDisplays();
  if (sources.isEmpty()) throw std::runtime_error("no screen is available to stream");
  const bool inRange = monitor >= 0 && monitor < sources.size();
  // Monitor N maps to the N-th WebRTC source; an index out of range takes the first.
  co_return sources[inRange ? monitor : 0].id;
}

QCoro::Task<> HostServer::_startWebRtc(QString sourceId) {
  Q_UNUSED(sourceId);
  throw std::runtime_error("WebRTC streaming is not available on this host");
  co_return;
}

QCoro::Task<> HostServer::_stopStream(std::optional<int> keepResolutionOn) {
  const bool wasActive = currentDisplayId_.has_value();
  currentDisplayId_.reset();
  // Status drops back to connected without a signal of its own; the changed signal at the end
  // covers it.
  if (wasActive && tvSocket_) {
    status_ = HostStatus::tvConnected;
    statusDetail_ = tvAddress_;
  }
  if (wasActive) co_await input_.setMonitor(-1);
  if (videoMode_ == kNative) co_await native_.stop();
  // The changed resolution is restored unless the next start will use the same monitor.
  if (changedMonitor_ && changedMonitor_ != keepResolutionOn) {
    const int monitor = *changedMonitor_;
    changedMonitor_.reset();
    co_await native_.restoreResolution(monitor);
  }
  videoMode_.reset();
  if (audioMode_ == kPcm) co_await native_.stopAudio();
  audioMode_.reset();
  emit changed();
}

QCoro::Task<> HostServer::stopFromPc() {
  if (!currentDisplayId_) co_return;
  // The TV is told to stop before the stream is torn down.
  _send(OrderedJson().add("type", "stop"));
  {
    auto gate = co_await streamGate_.lock();
    co_await _stopStream();
  }
  _sendThumbs();
}

QCoro::Task<> HostServer::switchDisplay(QString id) {
  // Switching is ignored without a TV, while another switch runs, or when the display is already
  // streaming.
  if (!tvSocket_ || switching_ || currentDisplayId_ == id) co_return;
  switching_ = true;
  emit changed();
  try {
    co_await _startStream(id);
  } catch (const std::exception& failure) {
    // A failed switch becomes an error status instead of an exception to the caller.
    _setStatus(HostStatus::error, QString::fromStdString(failure.what()));
  }
  switching_ = false;
  emit changed();
}

// ---------------------------------------------------------------------------------------------
// Resolution policy

QCoro::Task<> HostServer::setStreamResolution(Resolution value) {
  if (value == streamResolution_) co_return;
  streamResolution_ = value;
  // Once picked, the automatic resolution policy in _onHello and _autoResolutionFor no longer
  // applies.
  resolutionPicked_ = true;
  emit changed();
  sessionLog(QStringLiteral("stream resolution set to %1 (streaming: %2)")
                 .arg(describe(value), currentDisplayId_.value_or(QStringLiteral("null"))));
  // A running stream restarts on the same display so the new resolution takes effect.
  if (currentDisplayId_ && tvSocket_) co_await _startStream(*currentDisplayId_);
}

QCoro::Task<> HostServer::_autoResolutionFor(int monitor) {
  if (resolutionPicked_) co_return;
  // While this monitor runs a changed mode its aspect would be wrong, so the cached value is used.
  if (changedMonitor_ != monitor) {
    // The aspect is measured only while the monitor runs its own mode.
    try {
      const QList<NativeMonitor> monitors = co_await native_.listMonitors();
      for (const auto& entry : monitors) {
        if (entry.index == monitor && entry.height > 0) {
          monitorAspect_[monitor] = double(entry.width) / entry.height;
          break;
        }
      }
    } catch (const std::exception&) {
      // keep the cached aspect
    }
  }
  const double aspect = monitorAspect_.value(monitor, kReferenceAspect);
  // A 16:9 monitor streamed to a TV at least 3840 wide keeps its own mode; a 3440×1440 monitor
  // gives 2.39 and gets 1920×1080.
  const bool keepOwnMode =
      std::abs(aspect - kReferenceAspect) < kAspectTolerance && tvScreen_.width() >= k4kWidth;
  streamResolution_ = keepOwnMode ? Resolution() : Resolution(QSize(1920, 1080));
  emit changed();
}

QCoro::Task<> HostServer::_applyStreamResolution(int monitor) {
  bool changedMode = false;
  if (streamResolution_) {
    // setResolution returns whether the mode actually changed; only then does the monitor need
    // restoring later.
    changedMode = co_await native_.setResolution(monitor, streamResolution_->width(),
                                                 streamResolution_->height());
    if (changedMode) changedMonitor_ = monitor;
  } else if (changedMonitor_ == monitor) {
    co_await native_.restoreResolution(monitor);
    changedMonitor_.reset();
    changedMode = true;
  }
  sessionLog(QStringLiteral("stream resolution %1 on monitor %2: changed=%3")
                 .arg(describe(streamResolution_))
                 .arg(monitor)
                 .arg(changedMode ? QStringLiteral("true") : QStringLiteral("false")));
  // After a mode change the capture waits kResolutionSettleMs before starting.
  if (changedMode) co_await QCoro::sleepFor(std::chrono::milliseconds(kResolutionSettleMs));
}

// ---------------------------------------------------------------------------------------------
// Display list and thumbnails

QCoro::Task<QList<DisplayInfo>> HostServer::listDisplays() {
  // Native monitors come first; when listing them fails, the WebRTC sources are listed.
  if (nativeAvailable_) {
    try {
      const QList<NativeMonitor> monitors = co_await native_.listMonitors();
      QList<DisplayInfo> displays;
      for (const auto& monitor : monitors) displays.append(nativeDisplayInfo(monitors, monitor));
      co_return displays;
    } catch (const std::exception& failure) {
      sessionLog(QStringLiteral("native listMonitors failed: %1").arg(failure.what()));
    }
  }
  co_return co_await _webrtcDisplays();
}

QCoro::Task<QList<DisplayInfo>> HostServer::_webrtcDisplays() {
  QList<DisplayInfo> displays;
  if (!webrtc_) co_return displays;
  const QList<ScreenSource> sources = co_await webrtc_->screenSources();
  for (qsizetype i = 0; i < sources.size(); ++i) {
    DisplayInfo display;
    display.id = sources[i].id;
    // Unnamed sources get "Screen 1", "Screen 2" and so on, counted from 1.
    display.name = sources[i].name.isEmpty() ? QStringLiteral("Screen %1").arg(i + 1)
                                             : sources[i].name;
    displays.append(display);
  }
  co_return displays;
}

QCoro::Task<> HostServer::refreshThumbnails() {
  // The busy flag keeps timer ticks from overlapping a running refresh, and shutdown waits on it.
  if (thumbnailsBusy_ || !nativeAvailable_) co_return;
  thumbnailsBusy_ = true;
  try {
    const QList<NativeMonitor> monitors = co_await native_.listMonitors();
    for (const auto& monitor : monitors) {
      std::optional<QByteArray> jpeg = co_await native_.thumbnail(monitor.index);
      // A monitor without a new thumbnail keeps its previous one.
      if (jpeg) thumbnails_[nativeDisplayId(monitor.index)] = *jpeg;
    }
    emit changed();
    if (tvSocket_) _sendThumbs();
  } catch (const std::exception& failure) {
    sessionLog(QStringLiteral("thumbnails failed: %1").arg(failure.what()));
  }
  // The flag is cleared after the catch, so a failed refresh does not block later ones.
  thumbnailsBusy_ = false;
}

void HostServer::_sendThumbs() {
  // Nothing is sent before the first thumbnail exists.
  if (thumbnails_.isEmpty()) return;
  OrderedJson thumbs;
  for (auto it = thumbnails_.cbegin(); it != thumbnails_.cend(); ++it) {
    // Each JPEG is sent as base64 text keyed by its display identifier.
    thumbs.add(it.key(), QString::fromLatin1(it.value().toBase64()));
  }
  _send(OrderedJson().add("type", "thumbs").add("thumbs", thumbs));
}

QVariantMap HostServer::thumbnailsMap() const {
  QVariantMap map;
  // The map holds the raw JPEG bytes, not base64.
  for (auto it = thumbnails_.cbegin(); it != thumbnails_.cend(); ++it) map[it.key()] = it.value();
  return map;
}

}  // namespace orvan
