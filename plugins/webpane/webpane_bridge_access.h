// Who may use a view's script bridge, and what a web process says about
// the frame a bridge message came from. Main thread only; no WebKit.
#ifndef PLUGINS_WEBPANE_WEBPANE_BRIDGE_ACCESS_H_
#define PLUGINS_WEBPANE_WEBPANE_BRIDGE_ACCESS_H_

#include <flutter_linux/flutter_linux.h>

// A bridge message as the web process extension sent it.
struct WebpaneBridgeRequest {
  GBytes* message = nullptr;  // UTF-8, may hold NULs
  gchar* origin = nullptr;    // the frame's, valid UTF-8; "null" when opaque
  gboolean is_main_frame = FALSE;
  gboolean same_origin_as_main_frame = FALSE;
};

// webpane_bridge_origins_read reads the attach option "bridgeOrigins":
// absent (NULL) or null gives an empty list in `origins`, a list of strings
// a copy of them. Anything else (another type, a list holding a non-string)
// returns FALSE and leaves `origins` NULL. Free the list with g_strfreev.
gboolean webpane_bridge_origins_read(FlValue* value, gchar*** origins);

// webpane_bridge_admits tells whether a message may go to Dart: one from the
// main frame, from a frame of the main frame's origin, or from a frame whose
// origin is listed in `origins` (NULL: none). An opaque origin ("null")
// matches no entry: each opaque origin is its own.
gboolean webpane_bridge_admits(const gchar* const* origins,
                               const WebpaneBridgeRequest& request);

// webpane_bridge_request_read takes the parameters of a bridge message from
// a web process, which is not trusted to send what it should. FALSE, with
// `request` untouched, when they do not have the request's type.
gboolean webpane_bridge_request_read(GVariant* params,
                                     WebpaneBridgeRequest* request);

// webpane_bridge_request_clear frees what a read request holds.
void webpane_bridge_request_clear(WebpaneBridgeRequest* request);

#endif  // PLUGINS_WEBPANE_WEBPANE_BRIDGE_ACCESS_H_
