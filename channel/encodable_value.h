// Values carried by the method channels: null, bool, 32- and 64-bit integers, double,
// UTF-8 text, bytes, lists and maps with text keys. Integer widths are kept apart:
// a 64-bit value is never read as a 32-bit one.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace orvan {

class EncodableValue;
using EncodableList = std::vector<EncodableValue>;
using EncodableMap = std::map<std::string, EncodableValue>;
using EncodableBytes = std::vector<uint8_t>;

using EncodableVariant = std::variant<std::monostate, bool, int32_t, int64_t, double, std::string,
                                      EncodableBytes, EncodableList, EncodableMap>;

class EncodableValue : public EncodableVariant {
 public:
  using EncodableVariant::EncodableVariant;
  using EncodableVariant::operator=;

  EncodableValue() = default;
  // A string literal would otherwise pick the bool alternative.
  EncodableValue(const char* text) : EncodableVariant(std::string(text)) {}

  bool IsNull() const { return std::holds_alternative<std::monostate>(*this); }

  template <typename T>
  const T* Get() const {
    return std::get_if<T>(this);
  }
};

// Typed reads of a map member. Each gives nullopt when the key is missing or its value has
// another type; they never convert between integer widths.
std::optional<int32_t> MapInt32(const EncodableMap& map, const std::string& key);
std::optional<int64_t> MapInt64(const EncodableMap& map, const std::string& key);
std::optional<bool> MapBool(const EncodableMap& map, const std::string& key);
std::optional<double> MapDouble(const EncodableMap& map, const std::string& key);
std::optional<std::string> MapString(const EncodableMap& map, const std::string& key);
const EncodableValue* MapFind(const EncodableMap& map, const std::string& key);

}  // namespace orvan
