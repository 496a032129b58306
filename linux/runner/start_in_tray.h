#ifndef LINUX_RUNNER_START_IN_TRAY_H_
#define LINUX_RUNNER_START_IN_TRAY_H_

#include <gtk/gtk.h>

// `velmo --hidden`: the first instance starts without showing its window,
// provided a tray host is there to bring it back (the tray item registered
// with a watcher). Without one the window is shown after all, so that it is
// never out of reach; likewise when the tray goes away before the window
// was ever shown. A later launch, the tray item and its menu bring it up as
// always.

// start_in_tray_requested returns whether `arguments` (after the program
// name; may be NULL) ask for it: "--hidden" first, or right after a first
// argument that is a "velmo:" link.
gboolean start_in_tray_requested(gchar** arguments);

// start_in_tray_first_frame stands in for showing `window` at the first
// frame: it stays hidden while the tray is available, and is shown when no
// tray becomes available within a few seconds or the tray goes away first.
// Once the window is shown by anyone, nothing more happens.
void start_in_tray_first_frame(GtkWindow* window);

// start_in_tray_shutdown stops waiting and forgets the window.
void start_in_tray_shutdown(void);

#endif  // LINUX_RUNNER_START_IN_TRAY_H_
