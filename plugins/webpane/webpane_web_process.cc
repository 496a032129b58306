// Each view's web processes run in WebKit's sandbox (bubblewrap: their own
// namespaces, a read-only view of what WebKit needs, a filtered D-Bus) and,
// with a bridge, load the extension that gives each frame its bridge.
#include "webpane_web_process.h"

#include <dlfcn.h>

#include "extension/webpane_bridge_protocol.h"

namespace {

// Where WebKitGTK looks for them (it has no search path).
constexpr char kBubblewrap[] = "/usr/bin/bwrap";
constexpr char kDbusProxy[] = "/usr/bin/xdg-dbus-proxy";

constexpr char kExtensionDirName[] = "webpane-extension";
constexpr char kExtensionFileName[] = "libwebpane_extension.so";

}  // namespace

gboolean webpane_sandbox_available() {
  static int available = -1;
  if (available >= 0) {
    return available;
  }
  g_autofree gchar* reason = nullptr;
  if (!g_file_test(kBubblewrap, G_FILE_TEST_IS_EXECUTABLE)) {
    reason = g_strdup_printf("%s is missing", kBubblewrap);
  } else if (!g_file_test(kDbusProxy, G_FILE_TEST_IS_EXECUTABLE)) {
    reason = g_strdup_printf("%s is missing", kDbusProxy);
  } else {
    // The namespaces WebKit asks for, around a program that does nothing.
    const gchar* argv[] = {kBubblewrap, "--ro-bind",     "/",
                           "/",         "--unshare-all", "--die-with-parent",
                           "--",        "true",          nullptr};
    g_autofree gchar* errors = nullptr;
    gint status = 0;
    g_autoptr(GError) error = nullptr;
    if (!g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr,
                      G_SPAWN_STDOUT_TO_DEV_NULL, nullptr, nullptr, nullptr,
                      &errors, &status, &error)) {
      reason = g_strdup(error->message);
    } else if (!g_spawn_check_wait_status(status, nullptr)) {
      reason = g_strdup(errors != nullptr && errors[0] != '\0'
                            ? g_strstrip(errors)
                            : "bubblewrap failed");
    }
  }
  if (reason != nullptr) {
    g_warning(
        "webpane: web processes cannot run in WebKit's sandbox here (%s); "
        "no web view will be made",
        reason);
  }
  available = reason == nullptr;
  return available;
}

gchar* webpane_extension_dir() {
  Dl_info info = {};
  if (dladdr(reinterpret_cast<void*>(&webpane_extension_dir), &info) == 0 ||
      info.dli_fname == nullptr) {
    return nullptr;
  }
  g_autofree gchar* library = g_canonicalize_filename(info.dli_fname, nullptr);
  g_autofree gchar* dir = g_path_get_dirname(library);
  return g_build_filename(dir, kExtensionDirName, nullptr);
}

WebKitWebContext* webpane_web_context_new(const gchar* bridge_name,
                                          gboolean* bridge_served) {
  // In-memory storage of its own: nothing reaches the disk and no cookie or
  // storage entry is shared with another view.
  g_autoptr(WebKitWebsiteDataManager) data =
      webkit_website_data_manager_new_ephemeral();
  WebKitWebContext* context =
      webkit_web_context_new_with_website_data_manager(data);
  // Before the context's first web process, which starts with its view.
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  *bridge_served = FALSE;
  if (bridge_name == nullptr) {
    return context;
  }
  g_autofree gchar* dir = webpane_extension_dir();
  g_autofree gchar* file =
      dir != nullptr ? g_build_filename(dir, kExtensionFileName, nullptr)
                     : nullptr;
  if (file == nullptr || !g_file_test(file, G_FILE_TEST_IS_REGULAR)) {
    g_warning("webpane: could not register bridge '%s': no %s in %s",
              bridge_name, kExtensionFileName,
              dir != nullptr ? dir : "unknown");
    return context;
  }
  // The sandbox shows the web process only what WebKit itself needs; the
  // extension's folder is added, read-only.
  webkit_web_context_add_path_to_sandbox(context, dir, TRUE);
  webkit_web_context_set_web_extensions_directory(context, dir);
  webkit_web_context_set_web_extensions_initialization_user_data(
      context, g_variant_new(kExtensionDataType, bridge_name));
  *bridge_served = TRUE;
  return context;
}
