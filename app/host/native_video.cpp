/*
 * Wraps one method channel so that each public operation sends one named call and converts the
 * reply into a Qt or standard type. The helpers in the anonymous namespace build the argument maps
 * before any coroutine suspends. Calls whose failure must surface go through call(), which turns a
 * non-success reply into a ChannelError. Boolean queries read the reply directly and map anything
 * unexpected to false. Tear-down calls go through callIgnoringFailure() and discard the reply.
 */
#include "native_video.h"

#include "channel_error.h"

namespace orvan {
namespace {

// MapInt32 gives nothing when the key is absent or holds another type, so an int64 or a double
// also throws here, and the message names the key.
int requiredInt(const EncodableMap& map, const char* key) {
  if (auto value = MapInt32(map, key)) return *value;
  throw ChannelError("ARGS", std::string("monitor member \"") + key + "\" must be an integer");
}

std::string utf8(const QString& text) { return text.toStdString(); }

// Argument maps are built outside the coroutines: g++ 12 rejects braced maps of string
// literals inside a coroutine body.
EncodableValue thumbnailArguments(int monitor) {
  return EncodableMap{{"monitor", int32_t{monitor}}, {"maxWidth", int32_t{kThumbnailMaxWidth}}};
}

// The port comes from the fixed constant, not from the options, so callers cannot choose it.
EncodableValue startArguments(const NativeStartOptions& o) {
  return EncodableMap{{"monitor", int32_t{o.monitor}},
                      {"host", utf8(o.host)},
                      {"port", int32_t{kNativeVideoPort}},
                      {"maxWidth", int32_t{o.maxWidth}},
                      {"maxHeight", int32_t{o.maxHeight}},
                      {"fps", int32_t{o.fps}},
                      {"bitrateKbps", int32_t{o.bitrateKbps}},
                      {"preset", int32_t{o.preset}}};
}

EncodableValue resolutionArguments(int monitor, int width, int height) {
  return EncodableMap{
      {"monitor", int32_t{monitor}}, {"width", int32_t{width}}, {"height", int32_t{height}}};
}

EncodableValue audioArguments(const QString& host) {
  return EncodableMap{{"host", utf8(host)}, {"port", int32_t{kNativeAudioPort}}};
}

}  // namespace

// Members other than the seven read here, such as "name", are ignored.
NativeMonitor NativeMonitor::fromValue(const EncodableValue& value) {
  const auto* map = value.Get<EncodableMap>();
  if (map == nullptr) throw ChannelError("ARGS", "monitor entry must be a map");
  NativeMonitor monitor;
  monitor.index = requiredInt(*map, "index");
  monitor.width = requiredInt(*map, "width");
  monitor.height = requiredInt(*map, "height");
  auto primary = MapBool(*map, "primary");
  if (!primary) throw ChannelError("ARGS", "monitor member \"primary\" must be a boolean");
  monitor.primary = *primary;
  // "left" and "top" are optional and default to 0; negative values such as -2560 are kept as
  // given.
  monitor.left = MapInt32(*map, "left").value_or(0);
  monitor.top = MapInt32(*map, "top").value_or(0);
  monitor.label = QString::fromStdString(MapString(*map, "label").value_or(std::string()));
  return monitor;
}

NativeVideo::NativeVideo(Messenger& messenger) : channel_(messenger, kNativeVideoChannel) {}

// The method name is taken by value and is not moved into invokeMethod, because it is needed after
// the await to build the error.
QCoro::Task<EncodableValue> NativeVideo::call(std::string method, EncodableValue arguments) {
  MethodReply reply = co_await channel_.invokeMethod(method, std::move(arguments));
  if (!reply.IsSuccess()) throw ChannelError::fromReply(method, reply);
  co_return std::move(reply.value);
}

// The reply is discarded, so a failed reply never throws from here.
QCoro::Task<> NativeVideo::callIgnoringFailure(std::string method, EncodableValue arguments) {
  co_await channel_.invokeMethod(std::move(method), std::move(arguments));
}

QCoro::Task<bool> NativeVideo::isAvailable() {
  MethodReply reply = co_await channel_.invokeMethod(std::string("isAvailable"));
  // A failed reply, or a success whose value is not a bool, yields false.
  const bool* available = reply.IsSuccess() ? reply.value.Get<bool>() : nullptr;
  co_return available != nullptr && *available;
}

QCoro::Task<QList<NativeMonitor>> NativeVideo::listMonitors() {
  EncodableValue answer = co_await call(std::string("listMonitors"));
  QList<NativeMonitor> monitors;
  // A null success value means no monitors, not an error.
  if (answer.IsNull()) co_return monitors;
  const auto* list = answer.Get<EncodableList>();
  if (list == nullptr) throw ChannelError("ARGS", "listMonitors must answer a list");
  // One malformed entry throws, and the whole list is discarded.
  for (const auto& entry : *list) monitors.append(NativeMonitor::fromValue(entry));
  co_return monitors;
}

// Yields nullopt when the answer is not a map, has no "jpeg" member, or that member is not bytes.
// Channel failures still throw through call().
QCoro::Task<std::optional<QByteArray>> NativeVideo::thumbnail(int monitor) {
  EncodableValue answer = co_await call(std::string("thumbnail"), thumbnailArguments(monitor));
  const auto* map = answer.Get<EncodableMap>();
  const EncodableValue* jpeg = map ? MapFind(*map, "jpeg") : nullptr;
  const auto* bytes = jpeg ? jpeg->Get<EncodableBytes>() : nullptr;
  if (bytes == nullptr) co_return std::nullopt;
  // Copies the bytes into a QByteArray of the same length.
  co_return QByteArray(reinterpret_cast<const char*>(bytes->data()),
                       static_cast<qsizetype>(bytes->size()));
}

QCoro::Task<QSize> NativeVideo::start(NativeStartOptions o) {
  EncodableValue answer = co_await call(std::string("start"), startArguments(o));
  const auto* map = answer.Get<EncodableMap>();
  auto width = map ? MapInt32(*map, "width") : std::nullopt;
  auto height = map ? MapInt32(*map, "height") : std::nullopt;
  // A successful reply without both integer sizes is still a failure, reported under the
  // "NATIVE_VIDEO" code.
  if (!width || !height) throw ChannelError("NATIVE_VIDEO", "start gave no picture size");
  co_return QSize(*width, *height);
}

// This is not a coroutine itself: it returns the task, which owns its by-value copy of the name.
QCoro::Task<> NativeVideo::stop() { return callIgnoringFailure(std::string("stop")); }

QCoro::Task<bool> NativeVideo::setResolution(int monitor, int width, int height) {
  MethodReply reply = co_await channel_.invokeMethod(std::string("setResolution"),
                                                     resolutionArguments(monitor, width, height));
  // False covers both a refused change and a failed call; the caller cannot tell them apart.
  const bool* changed = reply.IsSuccess() ? reply.value.Get<bool>() : nullptr;
  co_return changed != nullptr && *changed;
}

QCoro::Task<> NativeVideo::restoreResolution(int monitor) {
  // Unlike the other calls, the argument is the bare monitor number, not a map.
  return callIgnoringFailure(std::string("restoreResolution"), int32_t{monitor});
}

QCoro::Task<> NativeVideo::startAudio(QString host) {
  // Failure throws through call(); a successful answer value is ignored.
  co_await call(std::string("startAudio"), audioArguments(host));
}

QCoro::Task<> NativeVideo::stopAudio() { return callIgnoringFailure(std::string("stopAudio")); }

}  // namespace orvan
