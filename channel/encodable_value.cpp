/*
 * Typed lookups into an EncodableMap. MapFind returns a pointer to the stored value, or null when
 * the key is missing. Each typed reader goes through one template that returns a copy only when
 * the variant holds exactly the requested alternative.
 */
#include "encodable_value.h"

namespace orvan {

const EncodableValue* MapFind(const EncodableMap& map, const std::string& key) {
  auto it = map.find(key);
  // The pointer stays valid only while that map entry exists.
  return it == map.end() ? nullptr : &it->second;
}

namespace {
template <typename T>
std::optional<T> MapTyped(const EncodableMap& map, const std::string& key) {
  const EncodableValue* value = MapFind(map, key);
  if (value == nullptr) return std::nullopt;
  // Get<T> matches only the exact alternative, so an int32_t value gives nullopt from MapInt64.
  if (const T* typed = value->Get<T>()) return *typed;
  return std::nullopt;
}
}  // namespace

std::optional<int32_t> MapInt32(const EncodableMap& map, const std::string& key) {
  return MapTyped<int32_t>(map, key);
}
std::optional<int64_t> MapInt64(const EncodableMap& map, const std::string& key) {
  return MapTyped<int64_t>(map, key);
}
std::optional<bool> MapBool(const EncodableMap& map, const std::string& key) {
  return MapTyped<bool>(map, key);
}
std::optional<double> MapDouble(const EncodableMap& map, const std::string& key) {
  return MapTyped<double>(map, key);
}
std::optional<std::string> MapString(const EncodableMap& map, const std::string& key) {
  return MapTyped<std::string>(map, key);
}

}  // namespace orvan
