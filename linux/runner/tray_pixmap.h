// The tray item's icon: the themed icon name when the theme has the
// application's icon, and the bundle's splash logo as a pixmap for hosts
// that cannot look the name up. Part of the tray item (tray_icon.h), not
// for other modules.
#ifndef LINUX_RUNNER_TRAY_PIXMAP_H_
#define LINUX_RUNNER_TRAY_PIXMAP_H_

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>

// tray_pixmap_load takes the themed icon name (`app_id`, when the default
// theme has it) and loads the splash logo from the bundle's data folder,
// scaled into 64x64. A bundle without the logo has no pixmap; a logo that
// cannot be read is logged.
void tray_pixmap_load(const gchar* app_id);

// tray_pixmap_icon_name returns the themed icon name, or "" (borrowed).
const gchar* tray_pixmap_icon_name(void);

// tray_pixmap_value returns the "IconPixmap" value of the current image
// (floating).
GVariant* tray_pixmap_value(void);

// tray_pixmap_from_pixbuf returns the "IconPixmap" value for `pixbuf` (may
// be NULL): one ARGB32 entry in network byte order, or an empty array.
// Floating.
GVariant* tray_pixmap_from_pixbuf(GdkPixbuf* pixbuf);

// tray_pixmap_set_pixbuf replaces the image (NULL for none); the next read
// of "IconPixmap" shows it.
void tray_pixmap_set_pixbuf(GdkPixbuf* pixbuf);

// tray_pixmap_clear forgets the icon name and the image. Safe to call
// twice.
void tray_pixmap_clear(void);

#endif  // LINUX_RUNNER_TRAY_PIXMAP_H_
