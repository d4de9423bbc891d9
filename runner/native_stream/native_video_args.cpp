/*
 * Turns channel call arguments into the typed parameter structs. Each reader builds a
 * default-constructed struct and takes every field's fallback from it, so a missing or wrongly
 * typed key keeps that field's declared default.
 */
#include "native_video_args.h"

namespace orvan {

int32_t ArgInt32(const EncodableMap& args, const std::string& key, int32_t fallback) {
  return MapInt32(args, key).value_or(fallback);
}

std::string ArgText(const EncodableMap& args, const std::string& key) {
  return MapString(args, key).value_or(std::string());
}

SessionConfig ReadStartArguments(const EncodableMap& args) {
  SessionConfig d;
  // Aggregate initialization assigns in member order, so this list must follow SessionConfig's
  // declaration order or values land in the wrong fields.
  return {ArgInt32(args, "monitor", d.monitor),
          ArgText(args, "host"),
          ArgInt32(args, "port", d.port),
          ArgInt32(args, "maxWidth", d.maxWidth),
          ArgInt32(args, "maxHeight", d.maxHeight),
          ArgInt32(args, "fps", d.fps),
          ArgInt32(args, "bitrateKbps", d.bitrateKbps),
          ArgInt32(args, "preset", d.preset)};
}

ResolutionArguments ReadResolutionArguments(const EncodableMap& args) {
  ResolutionArguments d;
  return {ArgInt32(args, "monitor", d.monitor), ArgInt32(args, "width", d.width),
          ArgInt32(args, "height", d.height)};
}

AudioArguments ReadAudioArguments(const EncodableMap& args) {
  AudioArguments d;
  return {ArgText(args, "host"), ArgInt32(args, "port", d.port)};
}

ThumbnailArguments ReadThumbnailArguments(const EncodableValue& argument) {
  ThumbnailArguments d;
  const auto* args = argument.Get<EncodableMap>();
  // A non-map argument, null included, gives all defaults rather than an error.
  if (args == nullptr) return d;
  return {ArgInt32(*args, "monitor", d.monitor), ArgInt32(*args, "maxWidth", d.maxWidth)};
}

}  // namespace orvan
