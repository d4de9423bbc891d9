/*
 * Serves the native video channel. Each call is looked up by method name in a fixed table and runs
 * under one process-wide lock, answering through its MethodResult. The state shared across calls
 * is the running stream session, the monitors whose mode a call changed, and the channel with its
 * open flag. Registration and unregistration take the same lock, so flipping the open flag never
 * overlaps a call. Unregistration restores every changed monitor before the channel is destroyed.
 */
#include "native_video_plugin.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "availability.h"
#include "display_modes.h"
#include "method_channel.h"
#include "monitors.h"
#include "native_video_args.h"
#include "stream_session.h"
#include "thumbnails.h"

namespace orvan {
namespace {

constexpr const char* kChannelName = "orvan/native_video";
constexpr float kThumbnailQuality = 0.82f;

// Process-wide state of the native pipeline. The handler runs on the channel's executor
// thread and registration on the main thread, so one lock guards all of it; a call holds it
// from start to answer, which keeps calls and unregistration from overlapping.
struct NativeVideoState {
  std::mutex mutex;                              // guards every member below
  std::unique_ptr<StreamSession> activeSession;  // destroying it stops the stream
  // activeAudio joins here when AudioStreamer exists.
  std::vector<int32_t> changedMonitors;  // ordered, no duplicates
  std::unique_ptr<MethodChannel> channel;
  bool open = false;  // false once unregistration has begun: calls then find no handler
};

NativeVideoState& State() {
  // A function-local static is created on first use, and since C++11 that creation is thread-safe,
  // so registration and a first call cannot race to build it.
  static NativeVideoState state;
  return state;
}

// --- The native video stream ---------------------------------------------------------------
// These three are the only places that know how a stream is run.

bool StartSession(NativeVideoState& state, const SessionConfig& config, int32_t& width,
                  int32_t& height, std::string& error) {
  auto session = std::make_unique<StreamSession>();
  if (!session->Start(config, width, height, error)) return false;  // destroyed at once
  // The member is replaced only after Start succeeds. HandleStart has already stopped the old
  // session, so a failed start leaves no session at all.
  state.activeSession = std::move(session);
  return true;
}

void StopSession(NativeVideoState& state) {
  state.activeSession.reset();
}

EncodableValue SessionStats(NativeVideoState& state) {
  // With no running stream the answer is null, which the app can tell apart from a map of zero
  // counters.
  if (!state.activeSession) return EncodableValue();
  const orvan::SessionStats stats = state.activeSession->GetStats();
  return EncodableMap{{"captured", stats.captured},
                      {"encoded", stats.encoded},
                      {"bytes", stats.bytes},
                      {"resentChunks", stats.resentChunks},
                      {"keyframeRequests", stats.keyframeRequests},
                      {"avgEncodeMs", stats.avgEncodeMs},
                      {"encoder", stats.encoder}};
}

// --- The raw audio stream ------------------------------------------------------------------

bool StartAudio(NativeVideoState&, const AudioArguments&, std::string& error) {
  error = "native audio streaming is not available in this build";
  return false;
}

void StopAudio(NativeVideoState&) {}

// --- Method handlers -----------------------------------------------------------------------

using Handler = void (*)(NativeVideoState&, const EncodableValue&, MethodResult&);

void HandleIsAvailable(NativeVideoState&, const EncodableValue&, MethodResult& result) {
  result.Success(IsNativeVideoAvailable());
}

// index is the enumeration position, so it names this monitor only until the set of monitors
// changes. label may be the empty text when no friendly name is known.
EncodableMap MonitorMap(int32_t index, const MonitorEntry& m) {
  return {{"index", index},
          {"name", WideToUtf8(m.deviceName)},
          {"label", MonitorFriendlyName(m.deviceName)},
          {"width", m.width},
          {"height", m.height},
          {"primary", m.primary},
          {"left", m.left},
          {"top", m.top}};
}

void HandleListMonitors(NativeVideoState&, const EncodableValue&, MethodResult& result) {
  EncodableList list;
  std::vector<MonitorEntry> monitors = EnumerateMonitors();
  for (size_t i = 0; i < monitors.size(); ++i) {
    list.emplace_back(MonitorMap(static_cast<int32_t>(i), monitors[i]));
  }
  result.Success(std::move(list));
}

void HandleStart(NativeVideoState& state, const EncodableValue& argument, MethodResult& result) {
  const auto* args = argument.Get<EncodableMap>();
  // A non-map argument is refused before StopSession, so a malformed start leaves the running
  // stream playing.
  if (args == nullptr) return result.Error("ARGS", "map expected");
  StopSession(state);  // a start always ends the running stream first
  int32_t width = 0;
  int32_t height = 0;
  std::string error;
  // On failure the stream stays stopped: the old session is already destroyed and no new one is
  // kept.
  if (!StartSession(state, ReadStartArguments(*args), width, height, error)) {
    return result.Error("NATIVE_VIDEO", error);
  }
  result.Success(EncodableMap{{"width", width}, {"height", height}});
}

void HandleStop(NativeVideoState& state, const EncodableValue&, MethodResult& result) {
  StopSession(state);
  result.Success();
}

void HandleStats(NativeVideoState& state, const EncodableValue&, MethodResult& result) {
  result.Success(SessionStats(state));
}

void HandleSetResolution(NativeVideoState& state, const EncodableValue& argument,
                         MethodResult& result) {
  const auto* args = argument.Get<EncodableMap>();
  // Unlike start, a non-map argument answers false rather than an error.
  if (args == nullptr) return result.Success(false);
  ResolutionArguments r = ReadResolutionArguments(*args);
  std::string error;
  bool changed = SetMonitorResolution(r.monitor, r.width, r.height, error);
  std::vector<int32_t>& changedMonitors = state.changedMonitors;
  // A monitor is recorded only when the change worked, and only once. For example, setting monitor
  // 1 twice leaves changedMonitors as {1}, so unregistration restores it a single time.
  if (changed && std::find(changedMonitors.begin(), changedMonitors.end(), r.monitor) ==
                     changedMonitors.end()) {
    changedMonitors.push_back(r.monitor);
  }
  result.Success(changed);
}

void HandleRestoreResolution(NativeVideoState& state, const EncodableValue& argument,
                             MethodResult& result) {
  // Only an int32 argument restores anything; any other argument still answers success. std::erase
  // removes the index whether or not it was listed.
  if (const auto* monitor = argument.Get<int32_t>()) {
    RestoreMonitorResolution(*monitor);
    std::erase(state.changedMonitors, *monitor);
  }
  result.Success();
}

void HandleStartAudio(NativeVideoState& state, const EncodableValue& argument,
                      MethodResult& result) {
  const auto* args = argument.Get<EncodableMap>();
  if (args == nullptr) return result.Error("ARGS", "map expected");
  StopAudio(state);
  std::string error;
  if (!StartAudio(state, ReadAudioArguments(*args), error)) {
    return result.Error("NATIVE_AUDIO", error);
  }
  result.Success();
}

void HandleStopAudio(NativeVideoState& state, const EncodableValue&, MethodResult& result) {
  StopAudio(state);
  result.Success();
}

void HandleThumbnail(NativeVideoState&, const EncodableValue& argument, MethodResult& result) {
  ThumbnailArguments t = ReadThumbnailArguments(argument);
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> pixels;
  std::vector<uint8_t> jpeg;
  std::string error;
  // Short-circuit evaluation runs the JPEG step only after a successful capture.
  if (!CaptureMonitorThumbnail(t.monitor, t.maxWidth, width, height, pixels, error) ||
      !EncodeJpeg(pixels, width, height, kThumbnailQuality, jpeg, error)) {
    return result.Success();  // no thumbnail this time; the caller keeps its previous one
  }
  result.Success(EncodableMap{{"width", width}, {"height", height}, {"jpeg", std::move(jpeg)}});
}

const std::map<std::string, Handler>& Handlers() {
  // Keys must match the method names the app sends exactly; any other name answers NotImplemented.
  static const std::map<std::string, Handler> handlers = {
      {"isAvailable", HandleIsAvailable},
      {"listMonitors", HandleListMonitors},
      {"start", HandleStart},
      {"stop", HandleStop},
      {"setResolution", HandleSetResolution},
      {"restoreResolution", HandleRestoreResolution},
      {"startAudio", HandleStartAudio},
      {"stopAudio", HandleStopAudio},
      {"thumbnail", HandleThumbnail},
      {"stats", HandleStats},
  };
  return handlers;
}

void HandleCall(const MethodCall& call, std::unique_ptr<MethodResult> result) {
  NativeVideoState& state = State();
  // The lock is held through the handler, so a slow call such as start or thumbnail delays every
  // other call and unregistration.
  std::lock_guard lock(state.mutex);
  auto handler = Handlers().find(call.method);
  // Once unregistration has set open to false, any call that gets the lock afterwards answers
  // NotImplemented, even one that was already waiting.
  if (!state.open || handler == Handlers().end()) return result->NotImplemented();
  handler->second(state, call.arguments, *result);
}

}  // namespace

void RegisterNativeVideoPlugin(Messenger& messenger) {
  // This runs before the channel exists, so no call can change a mode while earlier modes are put
  // back.
  ResetResolutionsToRegistry();
  NativeVideoState& state = State();
  std::unique_ptr<MethodChannel> previous;
  {
    std::lock_guard lock(state.mutex);
    // The old channel is taken out under the lock but destroyed after it is released, as in
    // unregistration.
    previous = std::move(state.channel);
  }
  // The old channel goes first: its destruction removes the handler of the channel's name.
  previous.reset();
  auto channel = std::make_unique<MethodChannel>(messenger, kChannelName);
  // On a first registration, a call arriving before open is set answers NotImplemented.
  channel->SetMethodCallHandler(HandleCall);
  std::lock_guard lock(state.mutex);
  state.channel = std::move(channel);
  state.open = true;
}

void UnregisterNativeVideoPlugin() {
  NativeVideoState& state = State();
  std::unique_ptr<MethodChannel> channel;
  {
    std::lock_guard lock(state.mutex);
    // open goes false first, so later calls can neither start a new stream nor change a mode after
    // the cleanup below.
    state.open = false;
    StopSession(state);
    // Every monitor changed by setResolution and not undone by restoreResolution gets its mode
    // back.
    for (int32_t monitor : state.changedMonitors) RestoreMonitorResolution(monitor);
    state.changedMonitors.clear();
    StopAudio(state);
    channel = std::move(state.channel);
  }
  channel.reset();  // outside the lock: a call waiting for it must not hold up the removal
}

}  // namespace orvan
