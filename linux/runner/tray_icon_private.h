// Internals of the tray item that its menu and its tests reach. Not for
// other modules.
#ifndef LINUX_RUNNER_TRAY_ICON_PRIVATE_H_
#define LINUX_RUNNER_TRAY_ICON_PRIVATE_H_

#include <glib.h>

// tray_icon_build_title returns the item's title for `count` unread (owned).
gchar* tray_icon_build_title(gint64 count);

// tray_icon_title returns the title for the current unread count (owned).
gchar* tray_icon_title(void);

// tray_icon_reveal_window brings the main window back, if it still exists,
// with the activation token a tray host handed over for it (used once).
void tray_icon_reveal_window(void);

// tray_icon_quit destroys the main window from the idle queue, so the reply
// to the click that asked for it leaves first; the application then ends.
// Asking again before that happened changes nothing.
void tray_icon_quit(void);

#endif  // LINUX_RUNNER_TRAY_ICON_PRIVATE_H_
