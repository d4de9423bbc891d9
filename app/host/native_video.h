// The app's client of the "orvan/native_video" channel. Stateless: each operation is one call.
//
// Failure handling per call: listMonitors, thumbnail, start and startAudio fail with a
// ChannelError; isAvailable and setResolution turn any failure into false; stop,
// restoreResolution and stopAudio swallow failures so that tear-down always completes.
#pragma once

#include <QByteArray>
#include <QList>
#include <QSize>
#include <QString>
#include <optional>
#include <qcoro/qcorotask.h>

#include "method_channel.h"

namespace orvan {

inline constexpr char kNativeVideoChannel[] = "orvan/native_video";
inline constexpr int kNativeVideoPort = 47804;
inline constexpr int kNativeAudioPort = 47803;
inline constexpr int kThumbnailMaxWidth = 960;

struct NativeMonitor {
  int index = 0;
  int width = 0;
  int height = 0;
  bool primary = false;
  int left = 0;
  int top = 0;
  QString label;

  // Reads one map of the "listMonitors" answer; throws ChannelError when a required member
  // ("index", "width", "height", "primary") is missing or of another type.
  static NativeMonitor fromValue(const EncodableValue& value);
};

struct NativeStartOptions {
  int monitor = 0;
  QString host;
  int maxWidth = 1920;
  int maxHeight = 1080;
  int fps = 60;
  int bitrateKbps = 20000;
  int preset = 7;
};

class NativeVideo {
 public:
  explicit NativeVideo(Messenger& messenger);

  QCoro::Task<bool> isAvailable();
  QCoro::Task<QList<NativeMonitor>> listMonitors();
  QCoro::Task<std::optional<QByteArray>> thumbnail(int monitor);
  // The encoded picture size.
  QCoro::Task<QSize> start(NativeStartOptions options);
  QCoro::Task<> stop();
  QCoro::Task<bool> setResolution(int monitor, int width, int height);
  QCoro::Task<> restoreResolution(int monitor);
  QCoro::Task<> startAudio(QString host);
  QCoro::Task<> stopAudio();

 private:
  // The success value of a call, or a ChannelError.
  QCoro::Task<EncodableValue> call(std::string method, EncodableValue arguments = {});
  // Runs a call and ignores how it ended.
  QCoro::Task<> callIgnoringFailure(std::string method, EncodableValue arguments = {});

  MethodChannel channel_;
};

}  // namespace orvan
