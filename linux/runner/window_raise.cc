#include "window_raise.h"

#include <cstring>

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

namespace {

constexpr char kActivationTokenVariable[] = "XDG_ACTIVATION_TOKEN";
// The platform-data key GTK 4 uses for the same token.
constexpr char kActivationTokenKey[] = "activation-token";

#ifdef GDK_WINDOWING_X11
// _NET_WM_STATE client message: the action and who asks.
constexpr long kNetWmStateRemove = 0;
constexpr long kSourceApplication = 1;

// The launch time a startup-notification id carries ("..._TIME<n>"), or 0.
guint32 LaunchTimeOf(const gchar* startup_id) {
  const gchar* time =
      startup_id != nullptr ? g_strrstr(startup_id, "_TIME") : nullptr;
  if (time == nullptr) {
    return 0;
  }
  gchar* end = nullptr;
  const guint64 value = g_ascii_strtoull(time + strlen("_TIME"), &end, 10);
  return end != time + strlen("_TIME") && value <= G_MAXUINT32
             ? static_cast<guint32>(value)
             : 0;
}

// Asks the window manager to unshade `gdk_window` (the EWMH request; GDK
// has none). openbox unshades a window it activates by itself, xfwm4 does
// not and would leave the user a title bar.
void Unshade(GdkWindow* gdk_window) {
  GdkScreen* screen = gdk_window_get_screen(gdk_window);
  if (!gdk_x11_screen_supports_net_wm_hint(
          screen, gdk_atom_intern_static_string("_NET_WM_STATE_SHADED"))) {
    return;
  }
  GdkDisplay* display = gdk_window_get_display(gdk_window);
  XClientMessageEvent event = {};
  event.type = ClientMessage;
  event.window = gdk_x11_window_get_xid(gdk_window);
  event.message_type =
      gdk_x11_get_xatom_by_name_for_display(display, "_NET_WM_STATE");
  event.format = 32;
  event.data.l[0] = kNetWmStateRemove;
  event.data.l[1] =
      gdk_x11_get_xatom_by_name_for_display(display, "_NET_WM_STATE_SHADED");
  event.data.l[2] = 0;
  event.data.l[3] = kSourceApplication;
  XSendEvent(gdk_x11_display_get_xdisplay(display),
             gdk_x11_window_get_xid(gdk_screen_get_root_window(screen)), False,
             SubstructureRedirectMask | SubstructureNotifyMask,
             reinterpret_cast<XEvent*>(&event));
}

// Presents an X11 window. openbox only marks a window on another desktop as
// demanding attention, so it is brought to the current desktop first. The
// time given is the launch time of the asking process's startup id when it
// carries one, else the server's time: the user time GTK would use is that
// of our own last input event, which focus-stealing prevention counts as
// stale, or of an earlier launch.
void PresentX11(GtkWindow* window,
                GdkWindow* gdk_window,
                const gchar* startup_id) {
  if (gtk_widget_get_mapped(GTK_WIDGET(window))) {
    gdk_x11_window_move_to_current_desktop(gdk_window);
    Unshade(gdk_window);
  }
  guint32 time = LaunchTimeOf(startup_id);
  if (time == 0) {
    time = gdk_x11_get_server_time(gdk_window);
  }
  gtk_window_present_with_time(window, time);
}
#endif

// Hands `token` to GDK as the xdg-activation token of the next present
// under Wayland (under X11 only its launch time matters, see PresentX11).
void UseToken(GdkDisplay* display, const gchar* token) {
  if (token == nullptr || token[0] == '\0' || display == nullptr) {
    return;
  }
#ifdef GDK_WINDOWING_WAYLAND
  if (GDK_IS_WAYLAND_DISPLAY(display)) {
    gdk_wayland_display_set_startup_notification_id(display, token);
  }
#endif
}

}  // namespace

void window_raise_present(GtkWindow* window, const gchar* activation_token) {
  if (window == nullptr) {
    return;
  }
  GtkWidget* widget = GTK_WIDGET(window);
  UseToken(gtk_widget_get_display(widget), activation_token);
  gtk_widget_show(widget);
  gtk_window_deiconify(window);
#ifdef GDK_WINDOWING_X11
  GdkWindow* gdk_window = gtk_widget_get_window(widget);
  if (gdk_window != nullptr && GDK_IS_X11_WINDOW(gdk_window)) {
    PresentX11(window, gdk_window, activation_token);
    return;
  }
#endif
  // Under Wayland GDK activates with the token it holds, or asks the
  // compositor for one of its own.
  gtk_window_present(window);
}

void window_raise_add_platform_data(GVariantBuilder* builder) {
  const gchar* token = g_getenv(kActivationTokenVariable);
  if (token != nullptr && token[0] != '\0' &&
      g_utf8_validate(token, -1, nullptr)) {
    g_variant_builder_add(builder, "{sv}", kActivationTokenKey,
                          g_variant_new_string(token));
  }
}

void window_raise_use_platform_data(GVariant* platform_data) {
  const gchar* token = nullptr;
  if (platform_data == nullptr ||
      !g_variant_lookup(platform_data, kActivationTokenKey, "&s", &token)) {
    return;
  }
  UseToken(gdk_display_get_default(), token);
}
