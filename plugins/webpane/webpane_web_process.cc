// Each view's web processes run in WebKit's sandbox (bubblewrap: their own
// namespaces, a read-only view of what WebKit needs, a filtered D-Bus) and,
// with a bridge, load the extension that gives each frame its bridge.
#include "webpane_web_process.h"

#include <dlfcn.h>

#include "extension/webpane_bridge_protocol.h"

namespace {

constexpr char kExtensionDirName[] = "webpane-extension";
constexpr char kExtensionFileName[] = "libwebpane_extension.so";

}  // namespace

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
              bridge_name, kExtensionFileName, dir != nullptr ? dir : "unknown");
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
