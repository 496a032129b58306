// Decodes arbitrary bytes as a call on the plug-in's channel. Every top-level
// string must read whole as its value's text up to the first NUL, and those
// whole texts, written again by the codec, must read back the same.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "webpane_codec.h"

namespace {

FlMethodCodecClass* ClassOf(WebpaneCodec* codec) {
  return FL_METHOD_CODEC_GET_CLASS(codec);
}

// Whole texts of the top-level string entries with string keys, in order.
std::vector<std::pair<std::string, std::string>> Texts(WebpaneCodec* codec,
                                                       FlValue* args) {
  std::vector<std::pair<std::string, std::string>> texts;
  if (args == nullptr || fl_value_get_type(args) != FL_VALUE_TYPE_MAP) {
    return texts;
  }
  for (size_t i = 0; i < fl_value_get_length(args); i++) {
    FlValue* key = fl_value_get_map_key(args, i);
    FlValue* value = fl_value_get_map_value(args, i);
    gsize length = 0;
    const gchar* text = webpane_codec_get_text(codec, value, &length);
    if (text == nullptr || fl_value_get_type(key) != FL_VALUE_TYPE_STRING) {
      continue;
    }
    if (strncmp(text, fl_value_get_string(value), length) != 0 ||
        strlen(fl_value_get_string(value)) > length) {
      abort();
    }
    texts.emplace_back(fl_value_get_string(key), std::string(text, length));
  }
  return texts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static WebpaneCodec* codec = webpane_codec_new();
  g_autoptr(GBytes) input = g_bytes_new(data, size);
  g_autofree gchar* name = nullptr;
  g_autoptr(FlValue) args = nullptr;
  if (!ClassOf(codec)->decode_method_call(FL_METHOD_CODEC(codec), input, &name,
                                          &args, nullptr)) {
    return 0;
  }
  auto texts = Texts(codec, args);

  // Keys that repeat collapse to their last entry, in place.
  std::vector<std::pair<std::string, std::string>> expected;
  g_autoptr(FlValue) again = fl_value_new_map();
  for (const auto& [key, text] : texts) {
    fl_value_set_take(again, fl_value_new_string(key.c_str()),
                      webpane_codec_new_text(codec, text.data(), text.size()));
    bool seen = false;
    for (auto& entry : expected) {
      if (entry.first == key) {
        entry.second = text;
        seen = true;
      }
    }
    if (!seen) {
      expected.emplace_back(key, text);
    }
  }
  g_autoptr(GBytes) encoded = ClassOf(codec)->encode_method_call(
      FL_METHOD_CODEC(codec), name, again, nullptr);
  g_autofree gchar* name_back = nullptr;
  g_autoptr(FlValue) back = nullptr;
  if (encoded == nullptr ||
      !ClassOf(codec)->decode_method_call(FL_METHOD_CODEC(codec), encoded,
                                          &name_back, &back, nullptr) ||
      strcmp(name, name_back) != 0 || Texts(codec, back) != expected) {
    abort();
  }
  return 0;
}
