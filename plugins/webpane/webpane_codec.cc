// The channel's codec: the embedder's standard method codec does the work;
// this one adds the texts that hold NULs (see the header).
#include "webpane_codec.h"

#include <cstdint>
#include <cstring>

namespace {

// The standard message codec's type tags, as Reader and Writer read and write them.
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

// The standard codec refuses deeper nesting too; this only keeps the stack
// safe on what it has already accepted.
constexpr int kMaxDepth = 512;

// Walks standard-codec bytes the embedder has already decoded, to see the
// strings whole. Alignment counts from the first byte of the message.
class Reader {
 public:
  // The Reader borrows the bytes without copying them, so they must outlive it and any text
  // pointer it hands back.
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool Byte(uint8_t* out) {
    if (pos_ >= size_) {
      return false;
    }
    *out = data_[pos_++];
    return true;
  }

  // Sizes below 254 are the byte itself; 254 means two little-endian bytes follow and 255 four, so
  // FE 2C 01 reads as 300.
  bool Size(size_t* out) {
    uint8_t first;
    if (!Byte(&first)) {
      return false;
    }
    if (first < 254) {
      *out = first;
      return true;
    }
    size_t width = first == 254 ? 2 : 4;
    // pos_ never passes size_, so this subtraction cannot wrap.
    if (size_ - pos_ < width) {
      return false;
    }
    size_t value = 0;
    for (size_t i = 0; i < width; i++) {
      value |= size_t{data_[pos_ + i]} << (8 * i);
    }
    pos_ += width;
    *out = value;
    return true;
  }

  // Compares against what is left, not pos_ + n, so a huge n cannot overflow past the end.
  bool Skip(size_t n) {
    if (size_ - pos_ < n) {
      return false;
    }
    pos_ += n;
    return true;
  }

  // Pads to the next multiple of `to` counted from the message start: at 19 to 8 it skips 5, at 24
  // it skips 0.
  bool Align(size_t to) { return Skip((to - pos_ % to) % to); }

  // Reads one value; when it is a string, `text` and `length` get its bytes
  // (otherwise `text` is NULL).
  bool Value(const uint8_t** text, size_t* length, int depth = 0) {
    *text = nullptr;
    uint8_t type;
    // Nesting past kMaxDepth fails instead of recursing further.
    if (depth > kMaxDepth || !Byte(&type)) {
      return false;
    }
    size_t n = 0;
    const uint8_t* ignored_text;
    size_t ignored_length;
    switch (type) {
      case kNull:
      case kTrue:
      case kFalse: return true;
      case kInt32: return Skip(4);
      case kInt64: return Skip(8);
      // Float64 values are padded to 8 before their bytes.
      case kFloat64: return Align(8) && Skip(8);
      case kString:
        // The text points into the message itself, not a copy.
        if (!Size(&n) || size_ - pos_ < n) {
          return false;
        }
        *text = data_ + pos_;
        *length = n;
        pos_ += n;
        return true;
      case kLargeInt:
      case kUint8List: return Size(&n) && Skip(n);
      case kInt32List:
      case kFloat32List:
        // The n limit keeps n * 4 from overflowing before Skip checks the bounds.
        return Size(&n) && Align(4) && n <= SIZE_MAX / 4 && Skip(n * 4);
      case kInt64List:
      case kFloat64List:
        return Size(&n) && Align(8) && n <= SIZE_MAX / 8 && Skip(n * 8);
      case kList:
      case kMap:
        if (!Size(&n)) {
          return false;
        }
        // A map holds twice n values, keys then values; strings inside are walked past and not
        // reported.
        for (size_t i = 0; i < n * (type == kMap ? 2 : 1); i++) {
          if (!Value(&ignored_text, &ignored_length, depth + 1)) {
            return false;
          }
        }
        return true;
      default: return false;
    }
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// Writes the few kinds of value the plug-in sends.
class Writer {
 public:
  // Appends to the caller's array, which the writer does not own.
  explicit Writer(GByteArray* out) : out_(out) {}

  void Raw(const void* data, size_t length) {
    g_byte_array_append(out_, static_cast<const guint8*>(data), length);
  }

  void Byte(uint8_t b) { Raw(&b, 1); }

  // Mirrors Reader::Size: 300 is written as FE 2C 01.
  void Size(size_t n) {
    if (n < 254) {
      Byte(static_cast<uint8_t>(n));
    } else if (n <= 0xffff) {
      Byte(254);
      uint8_t v[2] = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8)};
      Raw(v, 2);
    } else {
      Byte(255);
      uint8_t v[4];
      for (int i = 0; i < 4; i++) {
        v[i] = static_cast<uint8_t>(n >> (8 * i));
      }
      Raw(v, 4);
    }
  }

  void String(const void* text, size_t length) {
    Byte(kString);
    Size(length);
    Raw(text, length);
  }

  // FALSE for a kind this writer does not know; the caller then leaves the
  // whole call to the standard codec.
  bool Value(FlValue* value, GHashTable* texts) {
    // Ints go out as 32-bit when they fit, otherwise 64-bit, always little-endian, so -2 becomes
    // 03 FE FF FF FF.
    switch (fl_value_get_type(value)) {
      case FL_VALUE_TYPE_NULL: Byte(kNull); return true;
      case FL_VALUE_TYPE_BOOL:
        Byte(fl_value_get_bool(value) ? kTrue : kFalse);
        return true;
      case FL_VALUE_TYPE_INT: {
        int64_t v = fl_value_get_int(value);
        bool small = v >= INT32_MIN && v <= INT32_MAX;
        Byte(small ? kInt32 : kInt64);
        for (int i = 0; i < (small ? 4 : 8); i++) {
          Byte(static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i)));
        }
        return true;
      }
      case FL_VALUE_TYPE_STRING: {
        // The lookup goes by the FlValue pointer, so only the very value webpane_codec_new_text
        // made is written whole; others use their C string.
        auto* whole = static_cast<GBytes*>(g_hash_table_lookup(texts, value));
        if (whole != nullptr) {
          gsize n;
          const void* data = g_bytes_get_data(whole, &n);
          String(data, n);
        } else {
          const gchar* text = fl_value_get_string(value);
          String(text, strlen(text));
        }
        return true;
      }
      // Floats, lists, maps and the other kinds end here.
      default: return false;
    }
  }

 private:
  GByteArray* out_;
};

}  // namespace

// Every envelope and response goes straight to the standard codec; only method calls also pass
// through the two text tables.
struct _WebpaneCodec {
  FlMethodCodec parent_instance;

  // Created in init and released in dispose.
  FlMethodCodec* standard;
  // String value (held, so its address stays its own) -> its whole text.
  GHashTable* incoming;  // of the call decoded last
  // Filled by webpane_codec_new_text and emptied after every encoded call, used or not.
  GHashTable* outgoing;  // for the next call encoded
};

G_DEFINE_TYPE(WebpaneCodec, webpane_codec, fl_method_codec_get_type())

namespace {

// The standard codec's class, used to call its methods directly.
FlMethodCodecClass* StandardClass(WebpaneCodec* self) {
  return FL_METHOD_CODEC_GET_CLASS(self->standard);
}

// Keys are hashed by address; each entry holds a reference to its value so that address cannot be
// reused by a new value while the entry lives, and it frees its bytes when removed.
GHashTable* NewTextTable() {
  return g_hash_table_new_full(g_direct_hash, g_direct_equal,
                               reinterpret_cast<GDestroyNotify>(fl_value_unref),
                               reinterpret_cast<GDestroyNotify>(g_bytes_unref));
}

// The arguments map as this codec writes it, or NULL when the standard
// codec would write it the same (no whole text in it) or better (kinds
// the plug-in never sends).
GBytes* EncodeWithTexts(WebpaneCodec* self, const gchar* name, FlValue* args) {
  // Only the values of a top-level map are checked against the table; if none is a recorded text,
  // or Writer meets a kind it does not know, NULL hands the call to the standard codec and the
  // partial output is freed.
  if (args == nullptr || fl_value_get_type(args) != FL_VALUE_TYPE_MAP) {
    return nullptr;
  }
  size_t n = fl_value_get_length(args);
  bool any = false;
  for (size_t i = 0; i < n && !any; i++) {
    any =
        g_hash_table_contains(self->outgoing, fl_value_get_map_value(args, i));
  }
  if (!any) {
    return nullptr;
  }
  g_autoptr(GByteArray) out = g_byte_array_new();
  Writer writer(out);
  writer.String(name, strlen(name));
  writer.Byte(kMap);
  writer.Size(n);
  for (size_t i = 0; i < n; i++) {
    if (!writer.Value(fl_value_get_map_key(args, i), self->outgoing) ||
        !writer.Value(fl_value_get_map_value(args, i), self->outgoing)) {
      return nullptr;
    }
  }
  // Turns the array into bytes and takes it from the auto pointer, so it is not freed twice.
  return g_byte_array_free_to_bytes(
      static_cast<GByteArray*>(g_steal_pointer(&out)));
}

GBytes* EncodeMethodCall(FlMethodCodec* codec,
                         const gchar* name,
                         FlValue* args,
                         GError** error) {
  WebpaneCodec* self = WEBPANE_CODEC(codec);
  // Falls back to the standard codec when the call has no recorded text or holds a kind Writer
  // does not know.
  GBytes* message = EncodeWithTexts(self, name, args);
  if (message == nullptr) {
    message = StandardClass(self)->encode_method_call(self->standard, name,
                                                      args, error);
  }
  // Emptied whether or not a text was used, so a text made for one call never reaches the next.
  g_hash_table_remove_all(self->outgoing);
  return message;
}

// Keeps the whole text of every top-level string of the arguments that the
// value tree holds only up to a NUL.
void KeepWholeTexts(WebpaneCodec* self, GBytes* message, FlValue* args) {
  // Reads the raw message in the order the standard codec wrote it: name, map tag, count, then key
  // and value pairs; any read failure stops quietly, keeping what was recorded so far.
  if (args == nullptr || fl_value_get_type(args) != FL_VALUE_TYPE_MAP) {
    return;
  }
  gsize size;
  const auto* data =
      static_cast<const uint8_t*>(g_bytes_get_data(message, &size));
  Reader reader(data, size);
  const uint8_t* text;
  size_t length;
  uint8_t type;
  size_t n;
  if (!reader.Value(&text, &length) || !reader.Byte(&type) || type != kMap ||
      !reader.Size(&n)) {
    return;
  }
  for (size_t i = 0; i < n; i++) {
    const uint8_t* key;
    size_t key_length;
    if (!reader.Value(&key, &key_length) || !reader.Value(&text, &length)) {
      return;
    }
    // Only string keys with string values holding a NUL are worth keeping.
    if (key == nullptr || text == nullptr ||
        memchr(text, '\0', length) == nullptr) {
      continue;
    }
    // A temporary string key, so the lookup in args matches by content.
    g_autoptr(FlValue) key_value = fl_value_new_string_sized(
        reinterpret_cast<const gchar*>(key), key_length);
    FlValue* value = fl_value_lookup(args, key_value);
    // A later entry with the same key replaced this one in the tree.
    if (value == nullptr || fl_value_get_type(value) != FL_VALUE_TYPE_STRING ||
        strncmp(fl_value_get_string(value),
                reinterpret_cast<const gchar*>(text), length) != 0) {
      continue;
    }
    // The key holds a reference to the value, so a later get_text finds it by the same address.
    g_hash_table_replace(self->incoming, fl_value_ref(value),
                         g_bytes_new(text, length));
  }
}

// The table is emptied first, so texts from the previous call are gone even when this decode
// fails; the message is walked again only once the standard codec has accepted it.
gboolean DecodeMethodCall(FlMethodCodec* codec,
                          GBytes* message,
                          gchar** name,
                          FlValue** args,
                          GError** error) {
  WebpaneCodec* self = WEBPANE_CODEC(codec);
  g_hash_table_remove_all(self->incoming);
  if (!StandardClass(self)->decode_method_call(self->standard, message, name,
                                               args, error)) {
    return FALSE;
  }
  KeepWholeTexts(self, message, *args);
  return TRUE;
}

// Passed straight through: result envelopes never carry whole texts.
GBytes* EncodeSuccessEnvelope(FlMethodCodec* codec,
                              FlValue* result,
                              GError** error) {
  WebpaneCodec* self = WEBPANE_CODEC(codec);
  return StandardClass(self)->encode_success_envelope(self->standard, result,
                                                      error);
}

// Passed straight through: error envelopes never carry whole texts.
GBytes* EncodeErrorEnvelope(FlMethodCodec* codec,
                            const gchar* code,
                            const gchar* message,
                            FlValue* details,
                            GError** error) {
  WebpaneCodec* self = WEBPANE_CODEC(codec);
  return StandardClass(self)->encode_error_envelope(self->standard, code,
                                                    message, details, error);
}

// Responses are decoded by the standard codec alone.
FlMethodResponse* DecodeResponse(FlMethodCodec* codec,
                                 GBytes* message,
                                 GError** error) {
  WebpaneCodec* self = WEBPANE_CODEC(codec);
  return StandardClass(self)->decode_response(self->standard, message, error);
}

}  // namespace

// g_clear_pointer and g_clear_object set each field to NULL, so a second dispose does nothing;
// destroying the tables drops their references to values.
static void webpane_codec_dispose(GObject* object) {
  WebpaneCodec* self = WEBPANE_CODEC(object);
  g_clear_pointer(&self->incoming, g_hash_table_destroy);
  g_clear_pointer(&self->outgoing, g_hash_table_destroy);
  g_clear_object(&self->standard);
  G_OBJECT_CLASS(webpane_codec_parent_class)->dispose(object);
}

// Installs the five method-codec hooks in place of the parent's.
static void webpane_codec_class_init(WebpaneCodecClass* klass) {
  G_OBJECT_CLASS(klass)->dispose = webpane_codec_dispose;
  FlMethodCodecClass* codec = FL_METHOD_CODEC_CLASS(klass);
  codec->encode_method_call = EncodeMethodCall;
  codec->decode_method_call = DecodeMethodCall;
  codec->encode_success_envelope = EncodeSuccessEnvelope;
  codec->encode_error_envelope = EncodeErrorEnvelope;
  codec->decode_response = DecodeResponse;
}

// Each codec has its own standard codec and two empty tables.
static void webpane_codec_init(WebpaneCodec* self) {
  self->standard = FL_METHOD_CODEC(fl_standard_method_codec_new());
  self->incoming = NewTextTable();
  self->outgoing = NewTextTable();
}

WebpaneCodec* webpane_codec_new(void) {
  return WEBPANE_CODEC(g_object_new(webpane_codec_get_type(), nullptr));
}

// The value itself holds the text only up to its first NUL; when there is a NUL the whole bytes
// are also recorded for the next encoded call, while a length of 0 records nothing.
FlValue* webpane_codec_new_text(WebpaneCodec* self,
                                const gchar* text,
                                gsize length) {
  FlValue* value = fl_value_new_string_sized(text, length);
  if (memchr(text, '\0', length) != nullptr) {
    g_hash_table_replace(self->outgoing, fl_value_ref(value),
                         g_bytes_new(text, length));
  }
  return value;
}

// Non-strings give NULL; a recorded text's pointer belongs to the table and stays valid only until
// the next decode empties it, while any other string gives its own characters with their strlen
// length.
const gchar* webpane_codec_get_text(WebpaneCodec* self,
                                    FlValue* value,
                                    gsize* length) {
  if (value == nullptr || fl_value_get_type(value) != FL_VALUE_TYPE_STRING) {
    return nullptr;
  }
  auto* whole =
      static_cast<GBytes*>(g_hash_table_lookup(self->incoming, value));
  if (whole != nullptr) {
    return static_cast<const gchar*>(g_bytes_get_data(whole, length));
  }
  const gchar* text = fl_value_get_string(value);
  *length = strlen(text);
  return text;
}
