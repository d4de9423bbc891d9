// orvan-tv: the reference TV client. It finds an Orvan host, asks it for a display, receives
// and decodes the native H.264 stream, and reports frame rate, loss, recovery and latency.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTimer>
#include <cstdio>

#include "tv_app.h"

namespace {

using orvan::tv::TvOptions;

// Passed to setApplicationDescription, so --help prints it above the option list.
const char* kDescription =
    "Reference TV client for Orvan hosts.\n\n"
    "Finds a host by its discovery broadcast (or takes --host), opens the signalling\n"
    "connection, says hello with the screen size, starts a display and receives the native\n"
    "video stream on UDP: reassembly, resend requests for lost datagrams, keyframe requests\n"
    "after unrecoverable loss, and H.264 decoding. Prints a statistics line every second.\n\n"
    "Latency is measured from the host's send time in each datagram to the decoded picture;\n"
    "it is exact when host and TV run on the same machine (same monotonic clock) and includes\n"
    "the clocks' offset otherwise. To run next to a host on the same machine, bind the TV to\n"
    "another loopback address: --bind 127.0.0.2.";

// Accepts exactly one 'x' between two positive integers: 1920x1080 gives 1920 and 1080, while
// 1920, 1920x0 or 1920x1080x2 are refused. Width and height may be overwritten even when the text
// is refused.
bool ParseSize(const QString& text, int& width, int& height) {
  const QStringList parts = text.split('x');
  bool okW = false, okH = false;
  if (parts.size() == 2) {
    width = parts[0].toInt(&okW);
    height = parts[1].toInt(&okH);
  }
  return okW && okH && width > 0 && height > 0;
}

// Prints the message to stderr with the program's prefix and returns false, so a check can end
// with return Fail(...).
bool Fail(const QString& text) {
  std::fprintf(stderr, "orvan-tv: %s\n", qPrintable(text));
  return false;
}

// Fills TvOptions from the command line. Several options replace a TvOptions default only when
// they are given. Returns false after printing a message when a value is malformed or out of
// range.
bool ReadOptions(const QCoreApplication& app, TvOptions& o) {
  QCommandLineParser p;
  p.setApplicationDescription(kDescription);
  p.addHelpOption();
  const QCommandLineOption host("host", "Host address (default: discover).", "address");
  const QCommandLineOption port("port", "Signalling port (default: announced, else 47801).",
                                "port");
  const QCommandLineOption discoverOnly("discover", "List the hosts that answer, then exit.");
  const QCommandLineOption target(
      "discovery-address", "Where the discovery probe goes (default 255.255.255.255).", "address");
  const QCommandLineOption wait("discovery-timeout", "Milliseconds to wait for answers (1500).",
                                "ms");
  const QCommandLineOption bind("bind", "Local address of every socket (for example 127.0.0.2).",
                                "address");
  const QCommandLineOption videoOnly("video-only",
                                     "No signalling: decode what a host sends to the video port.");
  const QCommandLineOption videoPort("video-port", "UDP video port (47804).", "port");
  const QCommandLineOption display("display", "Display to start (default: the first native one).",
                                   "id");
  const QCommandLineOption screen("screen", "Screen size announced in hello (1920x1080).", "WxH");
  const QCommandLineOption name("name", "TV name announced in hello.", "text");
  const QCommandLineOption frames("frames", "Stop after this many decoded frames.", "count");
  const QCommandLineOption duration("duration", "Stop after this many seconds.", "seconds");
  const QCommandLineOption drop("drop", "Drop this share of received datagrams (0 to 1).", "rate");
  const QCommandLineOption seed("seed", "Seed of the drop simulation (1).", "number");
  const QCommandLineOption giveUp("give-up-ms",
                                  "Give a frame up this long after asking for it again (250); "
                                  "then a keyframe is requested.",
                                  "ms");
  const QCommandLineOption snapshot("snapshot", "Write the last decoded picture as PNG.", "file");
  const QCommandLineOption snapshotDir("snapshot-dir", "Write numbered PNG snapshots here.", "dir");
  const QCommandLineOption every("snapshot-every", "Seconds between numbered snapshots (1).",
                                 "seconds");
  const QCommandLineOption raw("raw", "Write the received H.264 stream (Annex B).", "file");
  const QCommandLineOption frameLog("frame-log", "Write one CSV line per decoded frame.", "file");
  const QCommandLineOption statsJson("stats-json", "Write the final statistics as JSON.", "file");
  const QCommandLineOption quiet("quiet", "No statistics line every second.");
  // Every option must be registered before process(), or its value stays empty.
  p.addOptions({host,      port,      discoverOnly, target,    wait,     bind,
                videoOnly, videoPort, display,      screen,    name,     frames,
                duration,  drop,      seed,         giveUp,    snapshot, snapshotDir,
                every,     raw,       frameLog,     statsJson, quiet});
  // process() handles --help and parse errors itself, printing and exiting the application.
  p.process(app);

  o.host = p.value(host);
  // An absent or unparsable port becomes 0.
  o.signallingPort = static_cast<quint16>(p.value(port).toUInt());
  o.discoverOnly = p.isSet(discoverOnly);
  // Only options that are given replace the discovery defaults held in TvOptions.
  if (p.isSet(target)) o.discoveryTarget = QHostAddress(p.value(target));
  if (p.isSet(wait)) o.discoveryTimeoutMs = p.value(wait).toInt();
  o.bindAddress = p.value(bind);
  o.videoOnly = p.isSet(videoOnly);
  o.display = p.value(display);
  // A bad size stops the program; without --screen, the TvOptions size stays.
  if (p.isSet(screen) && !ParseSize(p.value(screen), o.screenWidth, o.screenHeight)) {
    return Fail("--screen takes WIDTHxHEIGHT");
  }
  if (p.isSet(name)) o.name = p.value(name);
  // An absent --frames or --duration reads as 0.
  o.frames = p.value(frames).toLongLong();
  o.duration = p.value(duration).toDouble();
  o.quiet = p.isSet(quiet);
  o.statsJson = p.value(statsJson);
  // The video receiver gets the --bind address as well, as a std::string.
  o.video.bindAddress = o.bindAddress.toStdString();
  if (p.isSet(videoPort)) o.video.port = static_cast<uint16_t>(p.value(videoPort).toUInt());
  o.video.dropRate = p.value(drop).toDouble();
  // Example: --drop 0.1 asks for a tenth of received datagrams to be discarded, while 1.5 stops
  // the program here.
  if (o.video.dropRate < 0 || o.video.dropRate > 1) return Fail("--drop takes a rate from 0 to 1");
  if (p.isSet(seed)) o.video.seed = p.value(seed).toUInt();
  // Converts milliseconds to nanoseconds: --give-up-ms 250 becomes 250'000'000. Without the
  // option, the default already in o.video.timing holds.
  if (p.isSet(giveUp)) o.video.timing.giveUpNs = p.value(giveUp).toLongLong() * 1'000'000;
  o.video.snapshotPath = p.value(snapshot).toStdString();
  o.video.snapshotDir = p.value(snapshotDir).toStdString();
  o.video.snapshotEvery = p.isSet(every) ? p.value(every).toDouble() : 1.0;
  o.video.rawPath = p.value(raw).toStdString();
  o.video.frameLogPath = p.value(frameLog).toStdString();
  // An empty --host means discover. Otherwise the text must parse as an IP address, so host names
  // are refused.
  if (!o.host.isEmpty() && QHostAddress(o.host).isNull()) return Fail("--host takes an IP address");
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName("orvan-tv");
  TvOptions options;
  // Exit code 1 for rejected options.
  if (!ReadOptions(app, options)) return 1;
  orvan::tv::TvApp tv(options);
  // start runs on the first turn of the event loop, once exec() has begun, so anything it queues
  // or emits is handled by that loop.
  QTimer::singleShot(0, &tv, &orvan::tv::TvApp::start);
  // Returns the exit code passed to the application's exit call.
  return QCoreApplication::exec();
}
