// The tray item's dbusmenu menu ("/StatusNotifierItem/Menu", interface
// "com.canonical.dbusmenu"): a disabled title line with the unread count,
// "Show Velmo" and "Quit Velmo". Computed on demand from the item's state;
// part of the tray item (tray_icon.h), not for other modules.
#ifndef LINUX_RUNNER_TRAY_MENU_H_
#define LINUX_RUNNER_TRAY_MENU_H_

#include <gio/gio.h>

// tray_menu_export exports the menu object on `connection`. Returns false
// (after logging a warning) when it cannot.
bool tray_menu_export(GDBusConnection* connection);

// tray_menu_unexport removes the menu object from `connection`, if it was
// exported there. Safe to call twice.
void tray_menu_unexport(GDBusConnection* connection);

// tray_menu_announce_title tells tray hosts on `connection` that the title
// line changed ("ItemsPropertiesUpdated"). Emission errors are ignored.
void tray_menu_announce_title(GDBusConnection* connection);

// tray_menu_handle_call answers one dbusmenu method: the reply (floating,
// may be NULL for an empty reply) or NULL with `error` set. Side effects of
// clicks happen here; the quit click only schedules the window's end, so
// the caller's reply always leaves first.
GVariant* tray_menu_handle_call(const gchar* method,
                                GVariant* parameters,
                                GError** error);

#endif  // LINUX_RUNNER_TRAY_MENU_H_
