// The codec of the plug-in's channel: the standard method codec, byte for
// byte, except that texts may hold NUL characters.
//
// An FlValue string ends at its first NUL, in the embedder's codec as much
// as here, yet a page's message or Dart's reply is any JavaScript or Dart
// string. So texts with a NUL travel beside the value tree: on the way in,
// the codec keeps the whole text of every string at the top level of the
// arguments map (the value in the tree holds the part before the NUL); on
// the way out, a string value made by webpane_codec_new_text is written
// whole. Internal to the library; main thread only.
#ifndef PLUGINS_WEBPANE_WEBPANE_CODEC_H_
#define PLUGINS_WEBPANE_WEBPANE_CODEC_H_

#include <flutter_linux/flutter_linux.h>

G_BEGIN_DECLS

G_DECLARE_FINAL_TYPE(WebpaneCodec, webpane_codec, WEBPANE, CODEC, FlMethodCodec)

WebpaneCodec* webpane_codec_new(void);

// webpane_codec_new_text returns a new string value for `length` bytes of
// `text` (valid UTF-8, NULs allowed) that the next call encoded by `codec`
// writes whole, when it sits at the top level of that call's arguments map.
// Only for a value about to be sent: the codec forgets it after that call.
FlValue* webpane_codec_new_text(WebpaneCodec* codec,
                                const gchar* text,
                                gsize length);

// webpane_codec_get_text returns the whole text of `value` and its length
// in bytes: for a string at the top level of the arguments of the call
// decoded last, with every NUL; for any other string value, up to its end.
// NULL when `value` is NULL or not a string. Valid until the codec decodes
// the next call or `value` goes.
const gchar* webpane_codec_get_text(WebpaneCodec* codec,
                                    FlValue* value,
                                    gsize* length);

G_END_DECLS

#endif  // PLUGINS_WEBPANE_WEBPANE_CODEC_H_
