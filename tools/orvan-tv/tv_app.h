// The reference TV client's flow: find the host (or take the given one), open the signalling
// connection, say hello, start a display, receive and decode the native video stream, and
// report what happened.
#pragma once

#include <QElapsedTimer>
#include <QHostAddress>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QTimer>

#include "discovery.h"
#include "tv_video.h"
#include "websocket_client.h"

namespace orvan::tv {

struct TvOptions {
  QString host;                // empty: discover
  quint16 signallingPort = 0;  // 0: from the announcement, else 47801
  bool discoverOnly = false;
  bool videoOnly = false;  // no signalling: receive what a host sends to the video port
  QHostAddress discoveryTarget = QHostAddress::Broadcast;
  int discoveryTimeoutMs = 1500;
  QString bindAddress;  // local address of every socket
  QString display;      // empty: the first native display, else the first
  int screenWidth = 1920;
  int screenHeight = 1080;
  QString name = "orvan-tv";
  QString model = "reference client";
  int64_t frames = 0;   // stop after this many decoded frames (0: no limit)
  double duration = 0;  // stop after this many seconds (0: no limit)
  bool quiet = false;
  QString statsJson;
  VideoOptions video;
};

class TvApp : public QObject {
  Q_OBJECT

 public:
  explicit TvApp(TvOptions options) : options_(std::move(options)) {}
  void start();

 private:
  void startVideo();
  void discover();
  void connectTo(const QHostAddress& address, quint16 port);
  void onText(const QString& text);
  void chooseDisplay(const QJsonObject& message);
  void onVideo(const QJsonObject& message);
  void send(const QJsonObject& message);
  void checkLimits();
  void printStats();
  void finish(int code);
  QJsonObject statsObject();

  TvOptions options_;
  Discovery discovery_;
  WebSocketClient signalling_;
  TvVideo video_;
  QTimer statsTimer_;
  QTimer limitTimer_;
  QElapsedTimer clock_;
  int64_t lastDecoded_ = 0;
  size_t lastLatencyCount_ = 0;
  int64_t lastBytes_ = 0;
  bool finishing_ = false;
};

}  // namespace orvan::tv
