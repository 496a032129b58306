#ifndef LINUX_RUNNER_WINDOW_RAISE_H_
#define LINUX_RUNNER_WINDOW_RAISE_H_

#include <gtk/gtk.h>

// Brings the main window to the user when another process asks for it (a
// later launch, the tray item, its menu, Dart's "reveal"): shown,
// de-iconified, moved to the current virtual desktop and unshaded (X11) and
// presented so that a window manager or compositor with focus-stealing
// prevention still raises it.

// window_raise_present presents `window` (nothing for NULL).
// `activation_token` is what the asking process handed over: an
// xdg-activation token under Wayland, a startup-notification id under X11;
// NULL or "" when there is none. Under Wayland GDK then uses the token the
// activation being handled carried, if any; under X11 the server's time.
void window_raise_present(GtkWindow* window, const gchar* activation_token);

// An activation from a later launch carries the launcher's token to the
// primary instance in its platform data. GtkApplication forwards
// DESKTOP_STARTUP_ID ("desktop-startup-id") but not XDG_ACTIVATION_TOKEN,
// which is what Wayland launchers set; these two forward it as
// "activation-token".

// window_raise_add_platform_data adds XDG_ACTIVATION_TOKEN of this process,
// when set, to the platform data of an activation it sends
// (GApplication::add_platform_data, after chaining up).
void window_raise_add_platform_data(GVariantBuilder* builder);

// window_raise_use_platform_data hands the "activation-token" of an
// arriving activation, if any, to GDK for the next present under Wayland
// (GApplication::before_emit, after chaining up, so it wins over the
// startup id GTK took from the same platform data).
void window_raise_use_platform_data(GVariant* platform_data);

#endif  // LINUX_RUNNER_WINDOW_RAISE_H_
