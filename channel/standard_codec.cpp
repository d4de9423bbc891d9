/*
 * Encodes and decodes the tagged values, method calls and reply envelopes laid out in the header.
 * Writer appends to a caller-owned vector and dispatches on the variant alternative. Reader walks
 * a borrowed buffer by position and keeps a single error message with its byte offset. The public
 * functions decode into locals and assign the caller's output only on success, and each decode
 * refuses bytes left after the top-level item.
 */
#include "standard_codec.h"

#include <cstring>
#include <type_traits>

namespace orvan {
namespace {

enum Tag : uint8_t {
  kNull = 0,
  kTrue = 1,
  kFalse = 2,
  kInt32 = 3,
  kInt64 = 4,
  kDouble = 6,
  kString = 7,
  kBytes = 8,
  kList = 12,
  kMap = 13,
};

class Writer {
 public:
  explicit Writer(EncodableBytes& out) : out_(out) {}

  void Byte(uint8_t b) { out_.push_back(b); }

  template <typename T>
  void Fixed(T value) {
    static_assert(std::is_trivially_copyable_v<T>);
    uint8_t raw[sizeof(T)];
    // Host byte order is written as is, and Reader::Fixed reads it back the same way.
    std::memcpy(raw, &value, sizeof(T));  // all supported targets are little-endian
    out_.insert(out_.end(), raw, raw + sizeof(T));
  }

  // Sizes 0 to 253 take one byte. 300 gives 254 then 0x2C 0x01, and 70000 exceeds 0xFFFF so it
  // gives 255 then four bytes.
  void Size(size_t size) {
    if (size < 254) {
      Byte(static_cast<uint8_t>(size));
    } else if (size <= 0xFFFF) {
      Byte(254);
      Fixed<uint16_t>(static_cast<uint16_t>(size));
    } else {
      Byte(255);
      Fixed<uint32_t>(static_cast<uint32_t>(size));
    }
  }

  void Raw(const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    out_.insert(out_.end(), p, p + size);
  }

  // Used for both string values and map keys, so each key carries its own text tag.
  void Text(const std::string& text) {
    Byte(kString);
    Size(text.size());
    Raw(text.data(), text.size());
  }

  void Value(const EncodableValue& value) {
    // The cast makes std::visit see the underlying variant; each alternative picks the Alternative
    // overload of its type.
    std::visit([this](const auto& v) { Alternative(v); },
               static_cast<const EncodableVariant&>(value));
  }

 private:
  void Alternative(std::monostate) { Byte(kNull); }
  void Alternative(bool b) { Byte(b ? kTrue : kFalse); }
  void Alternative(int32_t v) {
    Byte(kInt32);
    Fixed(v);
  }
  void Alternative(int64_t v) {
    Byte(kInt64);
    Fixed(v);
  }
  void Alternative(double v) {
    Byte(kDouble);
    Fixed(v);
  }
  void Alternative(const std::string& s) { Text(s); }
  void Alternative(const EncodableBytes& b) {
    Byte(kBytes);
    Size(b.size());
    Raw(b.data(), b.size());
  }
  void Alternative(const EncodableList& list) {
    Byte(kList);
    Size(list.size());
    for (const auto& item : list) Value(item);
  }
  void Alternative(const EncodableMap& map) {
    Byte(kMap);
    Size(map.size());
    for (const auto& [key, item] : map) {
      Text(key);
      Value(item);
    }
  }

  EncodableBytes& out_;
};

// The lead byte sets the number of continuation bytes, each of which must match 10xxxxxx. The
// assembled code point must reach the minimum for that length, stay at most 0x10FFFF and avoid
// surrogates.
bool IsValidUtf8(const uint8_t* s, size_t n) {
  size_t i = 0;
  while (i < n) {
    uint8_t c = s[i];
    size_t extra;
    uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    // The check fails unless more than extra bytes remain from i, meaning the lead byte plus extra
    // continuations. Since i < n, the subtraction cannot wrap.
    if (n - i <= extra) return false;
    for (size_t k = 1; k <= extra; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    static constexpr uint32_t kMinForLength[] = {0, 0x80, 0x800, 0x10000};
    // For example, 0xC0 0xAF assembles 0x2F, which is below 0x80 and so an overlong form; 0xED
    // 0xA0 0x80 assembles 0xD800, which is a surrogate.
    if (cp < kMinForLength[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += extra + 1;
  }
  return true;
}

class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  size_t Left() const { return size_ - pos_; }
  bool AtEnd() const { return pos_ == size_; }
  const std::string& Error() const { return error_; }

  // Only the first message is kept, so a caller's later Fail after an inner failure still reports
  // the innermost cause and offset. It always returns false so callers can return it directly.
  bool Fail(std::string message) {
    if (error_.empty()) error_ = std::move(message) + " at byte " + std::to_string(pos_);
    return false;
  }

  bool Byte(uint8_t& out) {
    if (Left() < 1) return Fail("unexpected end of data");
    out = data_[pos_++];
    return true;
  }

  template <typename T>
  bool Fixed(T& out) {
    if (Left() < sizeof(T)) return Fail("unexpected end of data");
    std::memcpy(&out, data_ + pos_, sizeof(T));
    pos_ += sizeof(T);
    return true;
  }

  // A 32-bit size is not bounded here; callers compare it with Left before copying or reserving.
  bool Size(size_t& out) {
    uint8_t b = 0;
    if (!Byte(b)) return false;
    if (b < 254) {
      out = b;
    } else if (b == 254) {
      uint16_t v = 0;
      if (!Fixed(v)) return false;
      out = v;
    } else {
      uint32_t v = 0;
      if (!Fixed(v)) return false;
      out = v;
    }
    return true;
  }

  bool TextPayload(std::string& out) {
    size_t n = 0;
    if (!Size(n)) return false;
    if (n > Left()) return Fail("text longer than the data");
    if (!IsValidUtf8(data_ + pos_, n)) return Fail("text is not valid UTF-8");
    out.assign(reinterpret_cast<const char*>(data_ + pos_), n);
    pos_ += n;
    return true;
  }

  bool Text(std::string& out) {
    uint8_t tag = 0;
    if (!Byte(tag)) return false;
    if (tag != kString) return Fail("text expected");
    return TextPayload(out);
  }

  bool Value(EncodableValue& out, int depth) {
    // Values may sit at depth 0 through kMaxDepth, which bounds the recursion for any input.
    if (depth > StandardCodec::kMaxDepth) return Fail("nesting too deep");
    uint8_t tag = 0;
    if (!Byte(tag)) return false;
    switch (tag) {
      case kNull:
        out = std::monostate{};
        return true;
      case kTrue:
        out = true;
        return true;
      case kFalse:
        out = false;
        return true;
      case kInt32:
        return FixedValue<int32_t>(out);
      case kInt64:
        return FixedValue<int64_t>(out);
      case kDouble:
        return FixedValue<double>(out);
      case kString: {
        std::string s;
        if (!TextPayload(s)) return false;
        out = std::move(s);
        return true;
      }
      case kBytes:
        return BytesValue(out);
      case kList:
        return ListValue(out, depth);
      case kMap:
        return MapValue(out, depth);
      default:
        return Fail("unknown tag " + std::to_string(tag));
    }
  }

 private:
  template <typename T>
  bool FixedValue(EncodableValue& out) {
    T v{};
    if (!Fixed(v)) return false;
    out = v;
    return true;
  }

  bool BytesValue(EncodableValue& out) {
    size_t n = 0;
    if (!Size(n)) return false;
    if (n > Left()) return Fail("byte array longer than the data");
    out = EncodableBytes(data_ + pos_, data_ + pos_ + n);
    pos_ += n;
    return true;
  }

  bool ListValue(EncodableValue& out, int depth) {
    size_t n = 0;
    if (!Size(n)) return false;
    // The count is checked before reserve, so a size such as 0xFFFFFFFF cannot force a huge
    // allocation.
    if (n > Left()) return Fail("list longer than the data");  // every item takes a byte
    EncodableList list;
    list.reserve(n);
    for (size_t i = 0; i < n; ++i) {
      EncodableValue item;
      if (!Value(item, depth + 1)) return false;
      list.push_back(std::move(item));
    }
    out = std::move(list);
    return true;
  }

  bool MapValue(EncodableValue& out, int depth) {
    size_t n = 0;
    if (!Size(n)) return false;
    // Each entry needs at least one byte for its key and one for its value, so 6 bytes left allow
    // at most 3 entries.
    if (n > Left() / 2) return Fail("map longer than the data");  // key and value per entry
    EncodableMap map;
    for (size_t i = 0; i < n; ++i) {
      std::string key;
      if (!Text(key)) return Fail("map key must be text");
      EncodableValue item;
      if (!Value(item, depth + 1)) return false;
      // emplace keeps an existing key, so a repeated key fails decoding rather than one value
      // silently winning.
      if (!map.emplace(std::move(key), std::move(item)).second) return Fail("duplicate map key");
    }
    out = std::move(map);
    return true;
  }

  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  std::string error_;
};

}  // namespace

EncodableBytes StandardCodec::EncodeValue(const EncodableValue& value) {
  EncodableBytes out;
  Writer(out).Value(value);
  return out;
}

bool StandardCodec::DecodeValue(const uint8_t* data, size_t size, EncodableValue& out,
                                std::string& error) {
  Reader reader(data, size);
  EncodableValue value;
  // Fail always returns false, so leftover bytes make the condition true after recording the
  // trailing-bytes message.
  if (!reader.Value(value, 0) || (!reader.AtEnd() && !reader.Fail("trailing bytes"))) {
    error = reader.Error();
    return false;
  }
  out = std::move(value);
  return true;
}

EncodableBytes StandardCodec::EncodeMethodCall(const MethodCall& call) {
  EncodableBytes out;
  Writer writer(out);
  writer.Text(call.method);
  writer.Value(call.arguments);
  return out;
}

bool StandardCodec::DecodeMethodCall(const uint8_t* data, size_t size, MethodCall& out,
                                     std::string& error) {
  Reader reader(data, size);
  MethodCall call;
  if (!reader.Text(call.method) || !reader.Value(call.arguments, 0) ||
      (!reader.AtEnd() && !reader.Fail("trailing bytes"))) {
    error = reader.Error();
    return false;
  }
  out = std::move(call);
  return true;
}

EncodableBytes StandardCodec::EncodeReply(const MethodReply& reply) {
  EncodableBytes out;
  Writer writer(out);
  switch (reply.kind) {
    // Not implemented is the empty envelope, and DecodeReply maps size 0 back to it before reading
    // anything.
    case MethodReply::Kind::kNotImplemented:
      break;
    case MethodReply::Kind::kSuccess:
      writer.Byte(0);
      writer.Value(reply.value);
      break;
    case MethodReply::Kind::kError:
      writer.Byte(1);
      writer.Text(reply.code);
      writer.Text(reply.message);
      writer.Value(reply.value);
      break;
  }
  return out;
}

MethodReply StandardCodec::DecodeReply(const uint8_t* data, size_t size) {
  if (size == 0) return MethodReply::NotImplemented();
  Reader reader(data, size);
  uint8_t kind = 0xFF;
  // This cannot fail, because size is at least 1 here.
  reader.Byte(kind);
  MethodReply reply;
  bool ok = false;
  if (kind == 0) {
    reply.kind = MethodReply::Kind::kSuccess;
    ok = reader.Value(reply.value, 0);
  } else if (kind == 1) {
    reply.kind = MethodReply::Kind::kError;
    ok = reader.Text(reply.code) && reader.Text(reply.message) && reader.Value(reply.value, 0);
  } else {
    // ok stays false, so the result is an error reply with the codec code.
    reader.Fail("unknown reply kind");
  }
  if (ok && !reader.AtEnd()) ok = reader.Fail("trailing bytes");
  if (!ok) return MethodReply::Error(kCodecErrorCode, "malformed reply: " + reader.Error());
  return reply;
}

}  // namespace orvan
