/*
 * Drives one client run on the Qt event loop. start() arms signal handling and a 20 ms limit
 * check, opens the video receiver, then either discovers a host or connects straight to the given
 * one. Once signalling opens it sends hello, answers the host's display list with a start request
 * and resets the video receiver when a native stream is announced. Every ending path (error,
 * limit, interrupt or lost connection) goes through finish(), which runs once, tells the host to
 * stop, joins the video threads, reports totals and exits the event loop with the given code.
 */
#include "tv_app.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <atomic>
#include <csignal>
#include <cstdio>

namespace orvan::tv {
namespace {

// Used when the host was named directly and no port was given; a discovered host supplies its own
// port.
constexpr quint16 kSignallingPort = 47801;
// Set from the signal handler and only polled by checkLimits, so no Qt call runs inside the
// handler.
std::atomic<bool> interrupted{false};

void OnSignal(int) {
  interrupted = true;
}

// Status and errors go to stderr, leaving stdout to the discovery listing.
void Say(const QString& text) {
  std::fprintf(stderr, "orvan-tv: %s\n", qPrintable(text));
}

}  // namespace

void TvApp::start() {
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  clock_.start();
  // The limit check is armed before any branch, so an interrupt also ends discovery-only and
  // video-only runs.
  connect(&limitTimer_, &QTimer::timeout, this, &TvApp::checkLimits);
  limitTimer_.start(20);
  if (options_.discoverOnly) return discover();
  startVideo();
  // startVideo may already have called finish(1); video-only runs stop here and just receive
  // whatever reaches the video port.
  if (finishing_ || options_.videoOnly) return;
  if (options_.host.isEmpty()) return discover();
  connectTo(QHostAddress(options_.host),
            options_.signallingPort ? options_.signallingPort : kSignallingPort);
}

void TvApp::startVideo() {
  // The video port is open before "start" goes out, so the first datagram is not lost.
  std::string error;
  if (!video_.Start(options_.video, error)) {
    Say(QString::fromStdString(error));
    return finish(1);
  }
  // Quiet runs skip the per-second line but still get the final summary from finish.
  if (!options_.quiet) {
    connect(&statsTimer_, &QTimer::timeout, this, &TvApp::printStats);
    statsTimer_.start(1000);
  }
}

void TvApp::discover() {
  // The first host that answered is used, and its announced port applies unless the user set one.
  // In discovery-only mode each host is printed tab-separated to stdout, and the exit code is 2
  // when none answered, else 0.
  connect(&discovery_, &Discovery::finished, this,
          [this](const QList<HostInfo>& hosts, const QString& error) {
            if (!error.isEmpty()) {
              Say(error);
              return finish(1);
            }
            if (options_.discoverOnly) {
              for (const HostInfo& h : hosts) {
                std::printf("%s\t%s:%u\tos=%s\tgamepad=%s\n", qPrintable(h.name),
                            qPrintable(h.address.toString()), h.port, qPrintable(h.os),
                            h.gamepad ? "yes" : "no");
              }
              return finish(hosts.isEmpty() ? 2 : 0);
            }
            if (hosts.isEmpty()) {
              Say("no host answered the discovery probe");
              return finish(2);
            }
            Say("found host \"" + hosts[0].name + "\" at " + hosts[0].address.toString());
            connectTo(hosts[0].address,
                      options_.signallingPort ? options_.signallingPort : hosts[0].port);
          });
  const QHostAddress bind = options_.bindAddress.isEmpty() ? QHostAddress(QHostAddress::AnyIPv4)
                                                           : QHostAddress(options_.bindAddress);
  discovery_.start(bind, options_.discoveryTarget, options_.discoveryTimeoutMs);
}

void TvApp::connectTo(const QHostAddress& address, quint16 port) {
  // Handlers are attached before open(), since a bind failure inside open() emits closed before it
  // returns.
  connect(&signalling_, &WebSocketClient::opened, this, [this] {
    send({{"type", "hello"},
          {"screenWidth", options_.screenWidth},
          {"screenHeight", options_.screenHeight},
          {"name", options_.name},
          {"model", options_.model}});
  });
  connect(&signalling_, &WebSocketClient::textReceived, this, &TvApp::onText);
  // Any close not started by finish ends the run with code 2; close() from finish does not emit
  // closed.
  connect(&signalling_, &WebSocketClient::closed, this, [this](const QString& reason) {
    Say("signalling: " + reason);
    finish(2);
  });
  signalling_.open(address.toString(), port, options_.bindAddress);
}

void TvApp::send(const QJsonObject& message) {
  signalling_.sendText(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
}

void TvApp::onText(const QString& text) {
  // Invalid JSON yields an empty object, so its type is empty and the message is ignored like any
  // unknown type.
  const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
  const QString type = message.value("type").toString();
  if (type == "displays") return chooseDisplay(message);
  if (type == "video") return onVideo(message);
  if (type == "audio") {
    return Say("audio mode " + message.value("mode").toString() + " (not played by this tool)");
  }
  if (type == "error") return Say("host error: " + message.value("message").toString());
  if (type == "stop") return Say("the host stopped the stream");
  if (type == "offer") return Say("the host offers WebRTC, which this tool does not answer");
}

// A display given by the user wins and is sent without checking the list. Otherwise the first id
// starting with "native:" is used, otherwise the first listed. For ids ["screen:0","native:1"] and
// no option, "native:1" is started.
void TvApp::chooseDisplay(const QJsonObject& message) {
  const QJsonArray displays = message.value("displays").toArray();
  QString chosen = options_.display;
  for (const QJsonValue& d : displays) {
    const QString id = d.toObject().value("id").toString();
    if (chosen.isEmpty() && id.startsWith("native:")) chosen = id;
  }
  if (chosen.isEmpty() && !displays.isEmpty())
    chosen = displays[0].toObject().value("id").toString();
  if (chosen.isEmpty()) {
    Say("the host lists no display");
    return finish(2);
  }
  Say("starting display " + chosen);
  send({{"type", "start"}, {"displayId", chosen}});
}

void TvApp::onVideo(const QJsonObject& message) {
  const QString mode = message.value("mode").toString();
  // Any other mode, including a missing one, ends the run with code 3.
  if (mode != "native") {
    Say("the host streams over " + mode + "; this tool decodes only the native stream");
    return finish(3);
  }
  video_.NewStream();
  Say(QString("native video %1x%2, epoch %3, port %4")
          .arg(message.value("width").toInt())
          .arg(message.value("height").toInt())
          .arg(message.value("epoch").toInt())
          .arg(message.value("port").toInt()));
}

// Polled every 20 ms. duration is in seconds and elapsed time in ms, so duration 2.5 stops at 2500
// ms. The frame limit reads the decode thread's atomic count, so a few more frames may be decoded
// before finish stops the video.
void TvApp::checkLimits() {
  if (finishing_) return;
  if (interrupted) return finish(0);
  if (options_.frames > 0 && video_.Decoded() >= options_.frames) return finish(0);
  if (options_.duration > 0 && clock_.elapsed() >= options_.duration * 1000) finish(0);
}

// Runs once a second, so the change in decoded frames since the last tick serves as fps. The
// change in payload bytes times 8 over 1e6 gives Mbit/s: 1250000 new bytes give 10.0. The
// percentiles cover only latency samples appended since the last tick, found by remembering the
// vector's size.
void TvApp::printStats() {
  const VideoStats stats = video_.Stats();
  const double fps = static_cast<double>(stats.decoded - lastDecoded_);
  const std::vector<double> recent(stats.latencyMs.begin() + static_cast<long>(lastLatencyCount_),
                                   stats.latencyMs.end());
  const double mbit = static_cast<double>(stats.assembler.payloadBytes - lastBytes_) * 8 / 1e6;
  lastDecoded_ = stats.decoded;
  lastLatencyCount_ = stats.latencyMs.size();
  lastBytes_ = stats.assembler.payloadBytes;
  const AssemblerStats& a = stats.assembler;
  std::fprintf(stderr,
               "orvan-tv: %.0f fps %dx%d | frames %lld lost %lld recovered %lld skipped %lld | "
               "decode errors %lld | %.1f Mbit/s | latency median %.1f ms p95 %.1f ms | "
               "requests resend %lld keyframe %lld | dropped %lld\n",
               fps, stats.width, stats.height, static_cast<long long>(stats.decoded),
               static_cast<long long>(a.framesLost), static_cast<long long>(a.framesRecovered),
               static_cast<long long>(a.framesSkipped), static_cast<long long>(stats.decodeErrors),
               mbit, Percentile(recent, 50), Percentile(recent, 95),
               static_cast<long long>(a.resendRequests), static_cast<long long>(a.keyframeRequests),
               static_cast<long long>(stats.dropped));
}

// Every figure here is a total over the run: fps is all decoded frames over elapsed seconds (600
// frames in 20 s give 30), and the percentiles use every latency sample.
QJsonObject TvApp::statsObject() {
  const VideoStats stats = video_.Stats();
  const AssemblerStats& a = stats.assembler;
  const double seconds = static_cast<double>(clock_.elapsed()) / 1000.0;
  return {{"seconds", seconds},
          {"decoded", static_cast<qint64>(stats.decoded)},
          {"fps", seconds > 0 ? static_cast<double>(stats.decoded) / seconds : 0.0},
          {"width", stats.width},
          {"height", stats.height},
          {"decodeErrors", static_cast<qint64>(stats.decodeErrors)},
          {"dropped", static_cast<qint64>(stats.dropped)},
          {"datagrams", static_cast<qint64>(a.datagrams)},
          {"bytes", static_cast<qint64>(a.payloadBytes)},
          {"malformed", static_cast<qint64>(a.malformed)},
          {"duplicates", static_cast<qint64>(a.duplicates)},
          {"framesDelivered", static_cast<qint64>(a.framesDelivered)},
          {"framesRecovered", static_cast<qint64>(a.framesRecovered)},
          {"framesLost", static_cast<qint64>(a.framesLost)},
          {"framesSkipped", static_cast<qint64>(a.framesSkipped)},
          {"resendRequests", static_cast<qint64>(a.resendRequests)},
          {"chunksRequested", static_cast<qint64>(a.chunksRequested)},
          {"keyframeRequests", static_cast<qint64>(a.keyframeRequests)},
          {"latencyMedianMs", Percentile(stats.latencyMs, 50)},
          {"latencyP95Ms", Percentile(stats.latencyMs, 95)}};
}

// The finishing_ guard turns later calls, such as those triggered by closing and stopping, into
// no-ops.
void TvApp::finish(int code) {
  if (finishing_) return;
  finishing_ = true;
  statsTimer_.stop();
  limitTimer_.stop();
  // The stop message goes out before close so the host ends the stream instead of only seeing the
  // connection drop.
  if (signalling_.isOpen()) {
    send({{"type", "stop"}});
    signalling_.close();
  }
  // The video threads are joined before the stats are read, so the summary includes every queued
  // frame.
  video_.Stop();
  const QJsonObject stats = statsObject();
  if (!options_.discoverOnly) {
    Say(QString("%1 frames decoded in %2 s, %3 lost, %4 recovered, %5 decode errors")
            .arg(stats.value("decoded").toInteger())
            .arg(stats.value("seconds").toDouble(), 0, 'f', 1)
            .arg(stats.value("framesLost").toInteger())
            .arg(stats.value("framesRecovered").toInteger())
            .arg(stats.value("decodeErrors").toInteger()));
  }
  // A stats file that cannot be opened is skipped without a message.
  if (!options_.statsJson.isEmpty()) {
    QFile file(options_.statsJson);
    if (file.open(QIODevice::WriteOnly)) file.write(QJsonDocument(stats).toJson());
  }
  // Exit is posted to the event loop rather than called directly, so it also takes effect when
  // finish runs before the loop is running.
  QTimer::singleShot(0, qApp, [code] { QCoreApplication::exit(code); });
}

}  // namespace orvan::tv
