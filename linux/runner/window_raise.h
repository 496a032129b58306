#ifndef LINUX_RUNNER_WINDOW_RAISE_H_
#define LINUX_RUNNER_WINDOW_RAISE_H_

#include <gtk/gtk.h>

// Brings the main window to the user when another process asks for it (a
// later launch, the tray item, its menu): shown, de-iconified, moved to the
// current virtual desktop (X11) and presented so that a window manager or
// compositor with focus-stealing prevention still raises it.

// window_raise_present presents `window` (nothing for NULL).
// `activation_token` is what the asking process handed over: an
// xdg-activation token under Wayland, a startup-notification id under X11;
// NULL or "" when there is none, in which case the token the application's
// last activation carried (if any) is used, and under X11 the server's
// current time.
void window_raise_present(GtkWindow* window, const gchar* activation_token);

// window_raise_adopt_activation_token makes a launcher's
// XDG_ACTIVATION_TOKEN travel like DESKTOP_STARTUP_ID, which GApplication
// forwards with an activation to the primary instance. Call it before the
// application registers; it does nothing when DESKTOP_STARTUP_ID is set.
void window_raise_adopt_activation_token(void);

#endif  // LINUX_RUNNER_WINDOW_RAISE_H_
