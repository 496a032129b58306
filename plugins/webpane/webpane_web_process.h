// The web context of one view: where its web processes run and what they
// load. Internal to the library; main thread only.
#ifndef PLUGINS_WEBPANE_WEBPANE_WEB_PROCESS_H_
#define PLUGINS_WEBPANE_WEBPANE_WEB_PROCESS_H_

#include <webkit2/webkit2.h>

// webpane_web_context_new returns a new web context over its own ephemeral
// website data whose web processes run in WebKit's sandbox. With a
// `bridge_name`, they also load the bridge extension for that name, and
// `*bridge_served` says whether the extension was found (without it the
// page has no bridge; a warning says why). Full transfer.
WebKitWebContext* webpane_web_context_new(const gchar* bridge_name,
                                          gboolean* bridge_served);

// webpane_sandbox_available tells whether WebKit's sandbox can start web
// processes on this machine: bubblewrap and xdg-dbus-proxy are installed
// and bubblewrap may make its namespaces. WebKit itself aborts the whole
// process when it cannot, so views are made only after this said yes.
// Checked once per process (bubblewrap runs once); logs why not.
gboolean webpane_sandbox_available();

// webpane_extension_dir returns the folder the bridge extension is loaded
// from: "webpane-extension" beside the library that holds this code,
// wherever the bundle was put. Owned by the caller.
gchar* webpane_extension_dir();

#endif  // PLUGINS_WEBPANE_WEBPANE_WEB_PROCESS_H_
