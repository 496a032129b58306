// The rules of who may reach Dart over the bridge, apart from WebKit so they
// can be checked (and fuzzed) without a web process.
#include "webpane_bridge_access.h"

#include "extension/webpane_bridge_protocol.h"

gboolean webpane_bridge_origins_read(FlValue* value, gchar*** origins) {
  *origins = nullptr;
  if (value == nullptr || fl_value_get_type(value) == FL_VALUE_TYPE_NULL) {
    *origins = g_new0(gchar*, 1);
    return TRUE;
  }
  if (fl_value_get_type(value) != FL_VALUE_TYPE_LIST) {
    return FALSE;
  }
  size_t length = fl_value_get_length(value);
  for (size_t i = 0; i < length; i++) {
    if (fl_value_get_type(fl_value_get_list_value(value, i)) !=
        FL_VALUE_TYPE_STRING) {
      return FALSE;
    }
  }
  gchar** copy = g_new0(gchar*, length + 1);
  for (size_t i = 0; i < length; i++) {
    copy[i] = g_strdup(fl_value_get_string(fl_value_get_list_value(value, i)));
  }
  *origins = copy;
  return TRUE;
}

// Main-frame and same-origin requests pass before the list is consulted, even when origins is
// NULL; otherwise "null" is refused before the lookup, so listing "null" admits nothing, and
// g_strv_contains matches whole strings only, so a prefix, another port or another scheme fails.
gboolean webpane_bridge_admits(const gchar* const* origins,
                               const WebpaneBridgeRequest& request) {
  if (request.is_main_frame || request.same_origin_as_main_frame) {
    return TRUE;
  }
  if (origins == nullptr || request.origin == nullptr ||
      g_strcmp0(request.origin, "null") == 0) {
    return FALSE;
  }
  return g_strv_contains(origins, request.origin);
}

// The type is checked before any child is read, so the child and getter calls only run on params
// of the expected shape and a mismatch leaves request untouched; the message bytes are copied with
// their length, NULs kept, and the origin passes through g_utf8_make_valid; the caller must
// release the result with webpane_bridge_request_clear.
gboolean webpane_bridge_request_read(GVariant* params,
                                     WebpaneBridgeRequest* request) {
  if (params == nullptr ||
      !g_variant_is_of_type(params, G_VARIANT_TYPE(kBridgeRequestType))) {
    return FALSE;
  }
  g_autoptr(GVariant) message = g_variant_get_child_value(params, 0);
  g_autoptr(GVariant) origin = g_variant_get_child_value(params, 1);
  g_autoptr(GVariant) is_main_frame = g_variant_get_child_value(params, 2);
  g_autoptr(GVariant) same_origin = g_variant_get_child_value(params, 3);
  gsize length = 0;
  gconstpointer bytes = g_variant_get_fixed_array(message, &length, 1);
  gsize origin_length = 0;
  const gchar* origin_text = g_variant_get_string(origin, &origin_length);
  request->message = g_bytes_new(bytes, length);
  request->origin = g_utf8_make_valid(origin_text, origin_length);
  request->is_main_frame = g_variant_get_boolean(is_main_frame);
  request->same_origin_as_main_frame = g_variant_get_boolean(same_origin);
  return TRUE;
}

// Both fields go back to NULL, so clearing twice or clearing a request that was never read does
// nothing more.
void webpane_bridge_request_clear(WebpaneBridgeRequest* request) {
  g_clear_pointer(&request->message, g_bytes_unref);
  g_clear_pointer(&request->origin, g_free);
}
