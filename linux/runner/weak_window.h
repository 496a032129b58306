#ifndef LINUX_RUNNER_WEAK_WINDOW_H_
#define LINUX_RUNNER_WEAK_WINDOW_H_

#include <gtk/gtk.h>

// The main window as the application object and the services hold it:
// without owning it, through a pointer that reads NULL once the window is
// destroyed, so nothing touches a window that is gone.

// weak_window_set makes `*slot` refer to `window` (NULL for none), letting
// go of the window it referred to before.
void weak_window_set(GtkWindow** slot, GtkWindow* window);

// weak_window_clear lets go of the window `*slot` refers to, if any, and
// sets it to NULL. Safe to call twice.
void weak_window_clear(GtkWindow** slot);

#endif  // LINUX_RUNNER_WEAK_WINDOW_H_
