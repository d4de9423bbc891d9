// The orvan host: starts the session on the Qt event loop and the native channels on their
// own executor threads, and shuts both down in order on SIGINT or SIGTERM.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMetaEnum>
#include <memory>

#include "app_poster.h"
#include "host_server.h"
#include "input_plugin.h"
#include "log.h"
#include "native_video_plugin.h"
#include "posix_signals.h"
#include "x11_screen_sources.h"

namespace {

constexpr int kDrainMs = 200;

QString statusText(orvan::HostServer& host) {
  const char* name = QMetaEnum::fromType<orvan::HostStatus>().valueToKey(int(host.status()));
  QString text = QString::fromLatin1(name);
  if (host.statusDetail()) text += QStringLiteral(" (%1)").arg(*host.statusDetail());
  return text;
}

QCoro::Task<> runHost(orvan::HostServer& host) {
  try {
    co_await host.start();
  } catch (const std::exception& failure) {
    orvan::sessionLog(QStringLiteral("start failed: %1").arg(failure.what()));
    QCoreApplication::exit(1);
  }
}

QCoro::Task<> stopHost(orvan::HostServer& host, int signal) {
  orvan::sessionLog(QStringLiteral("signal %1: shutting down").arg(signal));
  co_await host.shutdown();
  QCoreApplication::exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("orvan"));
  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral("Orvan: shows this PC's screens on a TV."));
  parser.addHelpOption();
  QCommandLineOption headless(QStringLiteral("headless"),
                              QStringLiteral("Run without window and tray icon."));
  parser.addOption(headless);
  parser.process(app);
  // The window and tray are not part of this build: every run is headless.

  auto messenger = std::make_unique<orvan::Messenger>(orvan::makeQtAppPoster(&app));
  orvan::RegisterNativeVideoPlugin(*messenger);
  orvan::RegisterInputPlugin(*messenger);

  orvan::X11WebRtcLibrary screens;
  auto host = std::make_unique<orvan::HostServer>(*messenger, &screens);
  QString lastStatus = statusText(*host);
  QObject::connect(host.get(), &orvan::HostServer::changed, &app, [&] {
    const QString status = statusText(*host);
    if (status == lastStatus) return;
    lastStatus = status;
    orvan::sessionLog(QStringLiteral("status: %1").arg(status));
  });

  orvan::TerminationSignals termination;
  bool stopping = false;
  QObject::connect(&termination, &orvan::TerminationSignals::terminationRequested, &app,
                   [&](int signal) {
                     if (stopping) return;
                     stopping = true;
                     stopHost(*host, signal);
                   });

  runHost(*host);
  const int code = app.exec();

  // Replies already on their way finish the operations that wait for them.
  QElapsedTimer drain;
  drain.start();
  while (drain.elapsed() < kDrainMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);

  // Channel clean-up in registration order, then the executors stop before the session
  // object that their last replies would resume goes away.
  orvan::UnregisterNativeVideoPlugin();
  orvan::UnregisterInputPlugin();
  messenger.reset();
  host.reset();
  return code;
}
