// The standard message codec and the standard method codec: the binary
// encoding both sides of every method channel agree on. All multi-byte
// numbers are little-endian; alignment is counted from the first byte of the
// whole platform message.
#include <flutter_linux/flutter_linux.h>

#include <cstring>
#include <vector>

#include "fl_private.h"

// Defines the quark accessor for the codec error domain; GLib registers the quark the first time
// it is asked for.
G_DEFINE_QUARK(fl_message_codec_error_quark, fl_message_codec_error)

namespace {

// Type tags: each encoded value starts with one of these bytes, and the payload that follows
// depends on it. Both ends read these numbers, so changing or reusing one breaks the format.
enum : uint8_t {
  kNull = 0,
  kTrue = 1,
  kFalse = 2,
  kInt32 = 3,
  kInt64 = 4,
  kLargeInt = 5,
  kFloat64 = 6,
  kString = 7,
  kUint8List = 8,
  kInt32List = 9,
  kInt64List = 10,
  kFloat64List = 11,
  kList = 12,
  kMap = 13,
  kFloat32List = 14,
};

// Nesting deeper than this is refused rather than risking the stack on
// hostile input; no real message comes close.
constexpr int kMaxDepth = 512;

// Appends the encoding of an FlValue tree to a caller-owned byte vector. Padding is computed from
// the vector's current size, so the vector must begin at the first byte of the whole message.
// Method envelopes write their kind byte into the same vector, which keeps float offsets right for
// a reader that starts at byte zero.
class Writer {
 public:
  explicit Writer(std::vector<uint8_t>* out) : out_(out) {}

  void Byte(uint8_t b) { out_->push_back(b); }

  void Raw(const void* data, size_t len) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    out_->insert(out_->end(), p, p + len);
  }

  // Variable-length size prefix. Below 254 the size is its own byte; 254 announces a 2-byte count
  // and 255 a 4-byte one. Examples: 10 gives 0x0a, 300 gives 0xfe 0x2c 0x01, and 70000 gives 0xff
  // then four bytes. Raw copies the integer's memory, so the byte order is the host's.
  void Size(size_t n) {
    if (n < 254) {
      Byte(static_cast<uint8_t>(n));
    } else if (n <= 0xffff) {
      Byte(254);
      uint16_t v = static_cast<uint16_t>(n);
      Raw(&v, 2);
    } else {
      Byte(255);
      uint32_t v = static_cast<uint32_t>(n);
      Raw(&v, 4);
    }
  }

  // Pads with zero bytes until the buffer length is a multiple of `to`. With 3 bytes written and
  // to = 8, five zeros are added; an aligned buffer gets nothing.
  void Align(size_t to) {
    while (out_->size() % to != 0) {
      Byte(0);
    }
  }

  // Writes the tag and payload for `value`, recursing into lists and maps. A null pointer is
  // encoded like an FL_VALUE_TYPE_NULL value, which is how optional fields such as an error
  // envelope's message go out. On a custom value it returns false with `error` set. Bytes already
  // appended for enclosing containers stay in the buffer, so callers discard the whole buffer on
  // failure.
  bool Value(FlValue* value, GError** error) {
    if (value == nullptr) {
      Byte(kNull);
      return true;
    }
    switch (fl_value_get_type(value)) {
      case FL_VALUE_TYPE_NULL: Byte(kNull); return true;
      case FL_VALUE_TYPE_BOOL:
        Byte(fl_value_get_bool(value) ? kTrue : kFalse);
        return true;
      // Integers take the smaller of the two widths that holds them: 5 goes out as tag 3 plus four
      // bytes, and 3000000000 as tag 4 plus eight bytes. kLargeInt is never written.
      case FL_VALUE_TYPE_INT: {
        int64_t v = fl_value_get_int(value);
        if (v >= INT32_MIN && v <= INT32_MAX) {
          Byte(kInt32);
          int32_t v32 = static_cast<int32_t>(v);
          Raw(&v32, 4);
        } else {
          Byte(kInt64);
          Raw(&v, 8);
        }
        return true;
      }
      case FL_VALUE_TYPE_FLOAT: {
        Byte(kFloat64);
        // Only the 8-byte payload is aligned, not the tag: with the tag at offset 0, seven padding
        // bytes follow and the double starts at offset 8.
        Align(8);
        double v = fl_value_get_float(value);
        Raw(&v, 8);
        return true;
      }
      case FL_VALUE_TYPE_STRING: {
        const gchar* s = fl_value_get_string(value);
        // The length counts bytes of the text up to its terminating NUL, not characters; the
        // terminator itself is not written.
        size_t len = strlen(s);
        Byte(kString);
        Size(len);
        Raw(s, len);
        return true;
      }
      case FL_VALUE_TYPE_UINT8_LIST: {
        size_t n = fl_value_get_length(value);
        Byte(kUint8List);
        Size(n);
        Raw(fl_value_get_uint8_list(value), n);
        return true;
      }
      case FL_VALUE_TYPE_INT32_LIST:
        TypedList(kInt32List, 4, fl_value_get_int32_list(value),
                  fl_value_get_length(value));
        return true;
      case FL_VALUE_TYPE_INT64_LIST:
        TypedList(kInt64List, 8, fl_value_get_int64_list(value),
                  fl_value_get_length(value));
        return true;
      case FL_VALUE_TYPE_FLOAT_LIST:
        TypedList(kFloat64List, 8, fl_value_get_float_list(value),
                  fl_value_get_length(value));
        return true;
      case FL_VALUE_TYPE_FLOAT32_LIST:
        TypedList(kFloat32List, 4, fl_value_get_float32_list(value),
                  fl_value_get_length(value));
        return true;
      // Writes the count, then each element in order; the first failing element stops the walk and
      // its error propagates.
      case FL_VALUE_TYPE_LIST: {
        size_t n = fl_value_get_length(value);
        Byte(kList);
        Size(n);
        for (size_t i = 0; i < n; i++) {
          if (!Value(fl_value_get_list_value(value, i), error)) {
            return false;
          }
        }
        return true;
      }
      case FL_VALUE_TYPE_MAP: {
        size_t n = fl_value_get_length(value);
        Byte(kMap);
        Size(n);
        // Each entry is written as key then value in the map's own order, so decoding rebuilds the
        // same order.
        for (size_t i = 0; i < n; i++) {
          if (!Value(fl_value_get_map_key(value, i), error) ||
              !Value(fl_value_get_map_value(value, i), error)) {
            return false;
          }
        }
        return true;
      }
      // Custom values have no standard encoding and fall through to the unsupported-type error
      // below.
      case FL_VALUE_TYPE_CUSTOM: break;
    }
    g_set_error(error, FL_MESSAGE_CODEC_ERROR,
                FL_MESSAGE_CODEC_ERROR_UNSUPPORTED_TYPE,
                "Unsupported value kind %d", fl_value_get_type(value));
    return false;
  }

 private:
  // Layout: tag, element count, padding to the element size, then the raw elements. Example: an
  // int64 list of 2 after 3 earlier bytes puts the tag at offset 3 and the count at 4, adds three
  // zeros, and writes 16 bytes from offset 8. The elements are copied as the host lays them out.
  void TypedList(uint8_t type, size_t elem, const void* data, size_t n) {
    Byte(type);
    Size(n);
    Align(elem);
    Raw(data, n * elem);
  }

  std::vector<uint8_t>* out_;
};

// Decodes values from a borrowed buffer, advancing pos_ as it reads. Every read first checks
// remaining() and fails with an out-of-data error rather than passing len_. data_ must outlive the
// reader. As in Writer, alignment counts from data_, so the reader must be created over the whole
// message.
class Reader {
 public:
  Reader(const uint8_t* data, size_t len) : data_(data), len_(len) {}

  // pos_ never exceeds len_ because every advance is checked first, so this subtraction does not
  // wrap.
  size_t remaining() const { return len_ - pos_; }

  bool Byte(uint8_t* out, GError** error) { return Raw(out, 1, error); }

  // On failure pos_ is left unchanged. The n > 0 check keeps memcpy from being called for a
  // zero-length read.
  bool Raw(void* out, size_t n, GError** error) {
    if (n > remaining()) {
      return OutOfData(error);
    }
    if (n > 0) {
      memcpy(out, data_ + pos_, n);
    }
    pos_ += n;
    return true;
  }

  // Mirror of Writer::Size: any first byte of 255 reads four more bytes, and a truncated prefix
  // fails with out-of-data. The decoded count is not checked here against the data left; each
  // caller does that for its own element size.
  bool Size(size_t* out, GError** error) {
    uint8_t b;
    if (!Byte(&b, error)) {
      return false;
    }
    if (b < 254) {
      *out = b;
      return true;
    }
    if (b == 254) {
      uint16_t v;
      if (!Raw(&v, 2, error)) {
        return false;
      }
      *out = v;
      return true;
    }
    uint32_t v;
    if (!Raw(&v, 4, error)) {
      return false;
    }
    *out = v;
    return true;
  }

  bool Align(size_t to, GError** error) {
    // Bytes needed to reach the next multiple of `to`. With pos_ = 5 and to = 8 the pad is 3. With
    // pos_ = 8 it is (8 - 0) % 8 = 0; the outer modulo keeps that from becoming a full 8.
    size_t pad = (to - pos_ % to) % to;
    if (pad > remaining()) {
      return OutOfData(error);
    }
    pos_ += pad;
    return true;
  }

  // Reads one value; `*out` is set only on success.
  bool Value(FlValue** out, GError** error, int depth = 0) {
    // depth counts containers entered, starting at 0 for the top value. A value at depth 512 is
    // still accepted and one at 513 is refused.
    if (depth > kMaxDepth) {
      g_set_error(error, FL_MESSAGE_CODEC_ERROR, FL_MESSAGE_CODEC_ERROR_FAILED,
                  "Values nested deeper than %d", kMaxDepth);
      return false;
    }
    uint8_t type;
    if (!Byte(&type, error)) {
      return false;
    }
    switch (type) {
      case kNull: *out = fl_value_new_null(); return true;
      case kTrue:
      case kFalse: *out = fl_value_new_bool(type == kTrue); return true;
      case kInt32: {
        int32_t v;
        if (!Raw(&v, 4, error)) {
          return false;
        }
        *out = fl_value_new_int(v);
        return true;
      }
      case kInt64: {
        int64_t v;
        if (!Raw(&v, 8, error)) {
          return false;
        }
        *out = fl_value_new_int(v);
        return true;
      }
      case kFloat64: {
        double v;
        // Skips the padding before the double, matching Writer's layout; either step fails cleanly
        // if the buffer ends.
        if (!Align(8, error) || !Raw(&v, 8, error)) {
          return false;
        }
        *out = fl_value_new_float(v);
        return true;
      }
      case kString: {
        size_t n;
        if (!Size(&n, error)) {
          return false;
        }
        // Checked before the copy, so a declared length larger than what is left fails instead of
        // reading past the buffer.
        if (n > remaining()) {
          return OutOfData(error);
        }
        // Sized copy: a NUL inside the text ends it, as with the real
        // embedder; the bytes are consumed either way.
        *out = fl_value_new_string_sized(
            reinterpret_cast<const gchar*>(data_ + pos_), n);
        pos_ += n;
        return true;
      }
      case kUint8List: {
        size_t n;
        if (!Size(&n, error)) {
          return false;
        }
        if (n > remaining()) {
          return OutOfData(error);
        }
        *out = fl_value_new_uint8_list(data_ + pos_, n);
        pos_ += n;
        return true;
      }
      case kInt32List:
        return TypedList<int32_t>(out, error, fl_value_new_int32_list);
      case kInt64List:
        return TypedList<int64_t>(out, error, fl_value_new_int64_list);
      case kFloat64List:
        return TypedList<double>(out, error, fl_value_new_float_list);
      case kFloat32List:
        return TypedList<float>(out, error, fl_value_new_float32_list);
      case kList: {
        size_t n;
        if (!Size(&n, error)) {
          return false;
        }
        // Every element takes at least one byte: refuse counts the rest of
        // the buffer cannot hold before building anything.
        if (n > remaining()) {
          return OutOfData(error);
        }
        // The list is built under an autoptr, so an error partway through frees the elements
        // already appended. Ownership moves into *out only on success.
        g_autoptr(FlValue) list = fl_value_new_list();
        for (size_t i = 0; i < n; i++) {
          FlValue* child;
          if (!Value(&child, error, depth + 1)) {
            return false;
          }
          fl_value_append_take(list, child);
        }
        *out = static_cast<FlValue*>(g_steal_pointer(&list));
        return true;
      }
      case kMap: {
        size_t n;
        if (!Size(&n, error)) {
          return false;
        }
        // Each entry needs at least two bytes, one for the key and one for the value. With 5 bytes
        // left, a count of 3 fails because 3 > 5 / 2 = 2.
        if (n > remaining() / 2) {
          return OutOfData(error);
        }
        g_autoptr(FlValue) map = fl_value_new_map();
        for (size_t i = 0; i < n; i++) {
          FlValue* key;
          if (!Value(&key, error, depth + 1)) {
            return false;
          }
          FlValue* value;
          if (!Value(&value, error, depth + 1)) {
            // This key was decoded but not yet given to the map, so it is released here; entries
            // already added go with the autoptr map.
            fl_value_unref(key);
            return false;
          }
          fl_value_set_take(map, key, value);
        }
        *out = static_cast<FlValue*>(g_steal_pointer(&map));
        return true;
      }
      default:
        g_set_error(error, FL_MESSAGE_CODEC_ERROR,
                    FL_MESSAGE_CODEC_ERROR_UNSUPPORTED_TYPE,
                    "Unsupported standard codec type %d", type);
        return false;
    }
  }

 private:
  // Reads what Writer::TypedList wrote: count, padding to sizeof(T), then n elements. The count is
  // checked by division rather than n * sizeof(T), so a huge count cannot overflow. With 10 bytes
  // left and T = int32_t, n = 3 fails because 3 > 10 / 4 = 2. Copying into a vector gives make a
  // source aligned for T, whatever the buffer's own address.
  template <typename T>
  bool TypedList(FlValue** out,
                 GError** error,
                 FlValue* (*make)(const T*, size_t)) {
    size_t n;
    if (!Size(&n, error) || !Align(sizeof(T), error)) {
      return false;
    }
    if (n > remaining() / sizeof(T)) {
      return OutOfData(error);
    }
    std::vector<T> elems(n);
    if (!Raw(elems.data(), n * sizeof(T), error)) {
      return false;
    }
    *out = make(elems.data(), n);
    return true;
  }

  // Shared failure path: sets the out-of-data error and returns false so callers can write `return
  // OutOfData(error);`.
  static bool OutOfData(GError** error) {
    g_set_error(error, FL_MESSAGE_CODEC_ERROR,
                FL_MESSAGE_CODEC_ERROR_OUT_OF_DATA,
                "Unexpected end of message");
    return false;
  }

  const uint8_t* data_;
  size_t len_;
  size_t pos_ = 0;
};

// g_bytes_new copies the vector's contents, so the returned bytes outlive the local buffer.
GBytes* ToBytes(std::vector<uint8_t>* buf) {
  return g_bytes_new(buf->data(), buf->size());
}

// Returns true, with `error` set, when bytes follow the last value, so callers chain it with ||
// after a successful read. `what` names the envelope in the text, as in "3 unused bytes after the
// method call".
bool LeftoverIsError(const Reader& r, GError** error, const char* what) {
  if (r.remaining() == 0) {
    return false;
  }
  g_set_error(error, FL_MESSAGE_CODEC_ERROR, FL_MESSAGE_CODEC_ERROR_FAILED,
              "%zu unused bytes after %s", r.remaining(), what);
  return true;
}

}  // namespace

// ------------------------------------------------------------ FlMessageCodec

G_DEFINE_TYPE(FlMessageCodec, fl_message_codec, G_TYPE_OBJECT)

static void fl_message_codec_class_init(FlMessageCodecClass* /*klass*/) {}
static void fl_message_codec_init(FlMessageCodec* /*self*/) {}

// Public entry points check the instance, then dispatch through the class vtable a subclass fills
// in its class_init. A null FlValue message is allowed here.
GBytes* fl_message_codec_encode_message(FlMessageCodec* codec,
                                        FlValue* message,
                                        GError** error) {
  g_return_val_if_fail(FL_IS_MESSAGE_CODEC(codec), nullptr);
  return FL_MESSAGE_CODEC_GET_CLASS(codec)->encode_message(codec, message,
                                                           error);
}

// Unlike encoding, decoding needs non-null bytes.
FlValue* fl_message_codec_decode_message(FlMessageCodec* codec,
                                         GBytes* message,
                                         GError** error) {
  g_return_val_if_fail(FL_IS_MESSAGE_CODEC(codec), nullptr);
  g_return_val_if_fail(message != nullptr, nullptr);
  return FL_MESSAGE_CODEC_GET_CLASS(codec)->decode_message(codec, message,
                                                           error);
}

// ---------------------------------------------------- FlStandardMessageCodec

G_DEFINE_TYPE(FlStandardMessageCodec,
              fl_standard_message_codec,
              fl_message_codec_get_type())

static GBytes* standard_encode_message(FlMessageCodec* /*codec*/,
                                       FlValue* message,
                                       GError** error) {
  std::vector<uint8_t> buf;
  // The Writer is a temporary over buf; on failure the partly written buf is simply dropped.
  if (!Writer(&buf).Value(message, error)) {
    return nullptr;
  }
  return ToBytes(&buf);
}

static FlValue* standard_decode_message(FlMessageCodec* /*codec*/,
                                        GBytes* message,
                                        GError** error) {
  gsize len;
  const uint8_t* data =
      static_cast<const uint8_t*>(g_bytes_get_data(message, &len));
  Reader r(data, len);
  FlValue* value;
  if (!r.Value(&value, error)) {
    return nullptr;
  }
  // A valid value followed by extra bytes is refused as a whole. Its own error code tells it apart
  // from truncation, and the decoded value is released first.
  if (r.remaining() != 0) {
    fl_value_unref(value);
    g_set_error(error, FL_MESSAGE_CODEC_ERROR,
                FL_MESSAGE_CODEC_ERROR_ADDITIONAL_DATA,
                "%zu unused bytes after the message", r.remaining());
    return nullptr;
  }
  return value;
}

// Installs the binary encoder and decoder into the message codec vtable.
static void fl_standard_message_codec_class_init(
    FlStandardMessageCodecClass* klass) {
  FL_MESSAGE_CODEC_CLASS(klass)->encode_message = standard_encode_message;
  FL_MESSAGE_CODEC_CLASS(klass)->decode_message = standard_decode_message;
}

static void fl_standard_message_codec_init(FlStandardMessageCodec* /*self*/) {}

FlStandardMessageCodec* fl_standard_message_codec_new(void) {
  return FL_STANDARD_MESSAGE_CODEC(
      g_object_new(fl_standard_message_codec_get_type(), nullptr));
}

// ------------------------------------------------------------- FlMethodCodec

G_DEFINE_TYPE(FlMethodCodec, fl_method_codec, G_TYPE_OBJECT)

static void fl_method_codec_class_init(FlMethodCodecClass* /*klass*/) {}
static void fl_method_codec_init(FlMethodCodec* /*self*/) {}

GBytes* fl_method_codec_encode_method_call(FlMethodCodec* codec,
                                           const gchar* name,
                                           FlValue* args,
                                           GError** error) {
  g_return_val_if_fail(FL_IS_METHOD_CODEC(codec), nullptr);
  g_return_val_if_fail(name != nullptr, nullptr);
  return FL_METHOD_CODEC_GET_CLASS(codec)->encode_method_call(codec, name, args,
                                                              error);
}

gboolean fl_method_codec_decode_method_call(FlMethodCodec* codec,
                                            GBytes* message,
                                            gchar** name,
                                            FlValue** args,
                                            GError** error) {
  g_return_val_if_fail(FL_IS_METHOD_CODEC(codec), FALSE);
  return FL_METHOD_CODEC_GET_CLASS(codec)->decode_method_call(
      codec, message, name, args, error);
}

GBytes* fl_method_codec_encode_success_envelope(FlMethodCodec* codec,
                                                FlValue* result,
                                                GError** error) {
  g_return_val_if_fail(FL_IS_METHOD_CODEC(codec), nullptr);
  return FL_METHOD_CODEC_GET_CLASS(codec)->encode_success_envelope(
      codec, result, error);
}

GBytes* fl_method_codec_encode_error_envelope(FlMethodCodec* codec,
                                              const gchar* code,
                                              const gchar* message,
                                              FlValue* details,
                                              GError** error) {
  g_return_val_if_fail(FL_IS_METHOD_CODEC(codec), nullptr);
  g_return_val_if_fail(code != nullptr, nullptr);
  return FL_METHOD_CODEC_GET_CLASS(codec)->encode_error_envelope(
      codec, code, message, details, error);
}

FlMethodResponse* fl_method_codec_decode_response(FlMethodCodec* codec,
                                                  GBytes* message,
                                                  GError** error) {
  g_return_val_if_fail(FL_IS_METHOD_CODEC(codec), nullptr);
  g_return_val_if_fail(message != nullptr, nullptr);
  return FL_METHOD_CODEC_GET_CLASS(codec)->decode_response(codec, message,
                                                           error);
}

// ----------------------------------------------------- FlStandardMethodCodec

struct _FlStandardMethodCodec {
  FlMethodCodec parent_instance;
};

G_DEFINE_TYPE(FlStandardMethodCodec,
              fl_standard_method_codec,
              fl_method_codec_get_type())

static GBytes* standard_encode_method_call(FlMethodCodec* /*codec*/,
                                           const gchar* name,
                                           FlValue* args,
                                           GError** error) {
  std::vector<uint8_t> buf;
  Writer w(&buf);
  // The name is wrapped as a string value so a call is exactly two values back to back: name, then
  // args. A null args pointer is written as null.
  g_autoptr(FlValue) name_value = fl_value_new_string(name);
  if (!w.Value(name_value, error) || !w.Value(args, error)) {
    return nullptr;
  }
  return ToBytes(&buf);
}

static gboolean standard_decode_method_call(FlMethodCodec* /*codec*/,
                                            GBytes* message,
                                            gchar** name,
                                            FlValue** args,
                                            GError** error) {
  gsize len;
  const uint8_t* data =
      static_cast<const uint8_t*>(g_bytes_get_data(message, &len));
  Reader r(data, len);
  // Both values stay in autoptrs, so every early return frees whatever was decoded. *name (a
  // g_strdup copy the caller frees) and *args are set only after the whole message checks out,
  // with no bytes left over.
  g_autoptr(FlValue) name_value = nullptr;
  if (!r.Value(&name_value, error)) {
    return FALSE;
  }
  if (fl_value_get_type(name_value) != FL_VALUE_TYPE_STRING) {
    g_set_error(error, FL_MESSAGE_CODEC_ERROR, FL_MESSAGE_CODEC_ERROR_FAILED,
                "Method call name is not a string");
    return FALSE;
  }
  g_autoptr(FlValue) args_value = nullptr;
  if (!r.Value(&args_value, error) ||
      LeftoverIsError(r, error, "the method call")) {
    return FALSE;
  }
  *name = g_strdup(fl_value_get_string(name_value));
  *args = static_cast<FlValue*>(g_steal_pointer(&args_value));
  return TRUE;
}

static GBytes* standard_encode_success_envelope(FlMethodCodec* /*codec*/,
                                                FlValue* result,
                                                GError** error) {
  std::vector<uint8_t> buf;
  Writer w(&buf);
  // Kind byte 0 marks success. It is part of the buffer, so it counts toward the result's
  // alignment: a double result has its tag at offset 1 and gets 6 padding bytes.
  w.Byte(0);
  if (!w.Value(result, error)) {
    return nullptr;
  }
  return ToBytes(&buf);
}

static GBytes* standard_encode_error_envelope(FlMethodCodec* /*codec*/,
                                              const gchar* code,
                                              const gchar* message,
                                              FlValue* details,
                                              GError** error) {
  std::vector<uint8_t> buf;
  Writer w(&buf);
  // Kind byte 1 marks an error envelope of three values: a code string, a message string or null,
  // and details.
  w.Byte(1);
  g_autoptr(FlValue) code_value = fl_value_new_string(code);
  // A null message becomes a null pointer, which Writer::Value encodes as kNull; null details are
  // written the same way.
  g_autoptr(FlValue) message_value =
      message != nullptr ? fl_value_new_string(message) : nullptr;
  if (!w.Value(code_value, error) || !w.Value(message_value, error) ||
      !w.Value(details, error)) {
    return nullptr;
  }
  return ToBytes(&buf);
}

static FlMethodResponse* standard_decode_response(FlMethodCodec* /*codec*/,
                                                  GBytes* message,
                                                  GError** error) {
  gsize len;
  const uint8_t* data =
      static_cast<const uint8_t*>(g_bytes_get_data(message, &len));
  // An empty reply means the other side had no handler. It is reported as not implemented rather
  // than as a decoding error.
  if (len == 0) {
    return FL_METHOD_RESPONSE(fl_method_not_implemented_response_new());
  }
  Reader r(data, len);
  uint8_t kind;
  if (!r.Byte(&kind, error)) {
    return nullptr;
  }
  // Success: exactly one value must follow the kind byte.
  if (kind == 0) {
    g_autoptr(FlValue) result = nullptr;
    if (!r.Value(&result, error) ||
        LeftoverIsError(r, error, "the success envelope")) {
      return nullptr;
    }
    return FL_METHOD_RESPONSE(fl_method_success_response_new(result));
  }
  // Any kind other than 0 or 1 is rejected.
  if (kind != 1) {
    g_set_error(error, FL_MESSAGE_CODEC_ERROR, FL_MESSAGE_CODEC_ERROR_FAILED,
                "Unknown envelope kind %d", kind);
    return nullptr;
  }
  g_autoptr(FlValue) code = nullptr;
  if (!r.Value(&code, error)) {
    return nullptr;
  }
  if (fl_value_get_type(code) != FL_VALUE_TYPE_STRING) {
    g_set_error(error, FL_MESSAGE_CODEC_ERROR, FL_MESSAGE_CODEC_ERROR_FAILED,
                "Error code is not a string");
    return nullptr;
  }
  g_autoptr(FlValue) msg = nullptr;
  if (!r.Value(&msg, error)) {
    return nullptr;
  }
  // The message may be a string or null; anything else fails. On success a null message and null
  // details are passed on as null pointers, so an encoded null reads back the same as an absent
  // field.
  FlValueType msg_type = fl_value_get_type(msg);
  if (msg_type != FL_VALUE_TYPE_STRING && msg_type != FL_VALUE_TYPE_NULL) {
    g_set_error(error, FL_MESSAGE_CODEC_ERROR, FL_MESSAGE_CODEC_ERROR_FAILED,
                "Error message is neither a string nor null");
    return nullptr;
  }
  g_autoptr(FlValue) details = nullptr;
  if (!r.Value(&details, error) ||
      LeftoverIsError(r, error, "the error envelope")) {
    return nullptr;
  }
  return FL_METHOD_RESPONSE(fl_method_error_response_new(
      fl_value_get_string(code),
      msg_type == FL_VALUE_TYPE_STRING ? fl_value_get_string(msg) : nullptr,
      fl_value_get_type(details) == FL_VALUE_TYPE_NULL ? nullptr : details));
}

// Wires the five standard functions into the method codec vtable.
static void fl_standard_method_codec_class_init(
    FlStandardMethodCodecClass* klass) {
  FlMethodCodecClass* codec = FL_METHOD_CODEC_CLASS(klass);
  codec->encode_method_call = standard_encode_method_call;
  codec->decode_method_call = standard_decode_method_call;
  codec->encode_success_envelope = standard_encode_success_envelope;
  codec->encode_error_envelope = standard_encode_error_envelope;
  codec->decode_response = standard_decode_response;
}

static void fl_standard_method_codec_init(FlStandardMethodCodec* /*self*/) {}

FlStandardMethodCodec* fl_standard_method_codec_new(void) {
  return FL_STANDARD_METHOD_CODEC(
      g_object_new(fl_standard_method_codec_get_type(), nullptr));
}
