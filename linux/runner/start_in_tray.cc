#include "start_in_tray.h"

#include "external_link.h"
#include "tray_icon.h"
#include "weak_window.h"

namespace {

constexpr char kHiddenOption[] = "--hidden";
// How long a tray host may take to take up the item: at login the panel
// may start after us.
constexpr guint kTrayWaitMs = 5000;

// The window held back; NULL once it was shown (weak).
GtkWindow* g_window = nullptr;
gulong g_show_handler = 0;
guint g_wait_id = 0;

// Stops holding the window back, without touching it.
void Forget() {
  tray_icon_watch_availability(nullptr, nullptr);
  if (g_wait_id != 0) {
    g_source_remove(g_wait_id);
    g_wait_id = 0;
  }
  if (g_window != nullptr) {
    g_signal_handler_disconnect(g_window, g_show_handler);
  }
  g_show_handler = 0;
  weak_window_clear(&g_window);
}

void ShowWindow(const char* why) {
  GtkWindow* window = g_window;
  Forget();
  if (window != nullptr) {
    g_debug("start_in_tray: window shown: %s", why);
    gtk_widget_show(GTK_WIDGET(window));
  }
}

// Called when the window is shown, by us or by anyone bringing it up.
void OnWindowShown(GtkWidget* /*widget*/, gpointer /*user_data*/) {
  Forget();
}

// Called when the tray becomes available or goes away.
void OnTrayAvailability(gboolean available, gpointer /*user_data*/) {
  if (!available) {
    ShowWindow("the tray went away");
    return;
  }
  if (g_wait_id != 0) {
    g_source_remove(g_wait_id);
    g_wait_id = 0;
    g_debug("start_in_tray: window kept in the tray");
  }
}

// Called when no tray took up the item in time.
gboolean OnTrayWaitOver(gpointer /*user_data*/) {
  g_wait_id = 0;
  ShowWindow("no tray to bring it back");
  return G_SOURCE_REMOVE;
}

}  // namespace

gboolean start_in_tray_requested(gchar** arguments) {
  if (arguments == nullptr || arguments[0] == nullptr) {
    return FALSE;
  }
  if (g_strcmp0(arguments[0], kHiddenOption) == 0) {
    return TRUE;
  }
  return external_link_is_velmo(arguments[0]) &&
         g_strcmp0(arguments[1], kHiddenOption) == 0;
}

void start_in_tray_first_frame(GtkWindow* window) {
  if (window == nullptr || gtk_widget_get_visible(GTK_WIDGET(window))) {
    return;  // already brought up, by a later launch or the tray
  }
  Forget();
  weak_window_set(&g_window, window);
  g_show_handler =
      g_signal_connect(window, "show", G_CALLBACK(OnWindowShown), nullptr);
  tray_icon_watch_availability(OnTrayAvailability, nullptr);
  if (tray_icon_is_available()) {
    g_debug("start_in_tray: window kept in the tray");
    return;
  }
  g_wait_id = g_timeout_add(kTrayWaitMs, OnTrayWaitOver, nullptr);
}

void start_in_tray_shutdown(void) {
  Forget();
}
