#include "weak_window.h"

void weak_window_set(GtkWindow** slot, GtkWindow* window) {
  g_set_weak_pointer(slot, window);
}

void weak_window_clear(GtkWindow** slot) {
  g_clear_weak_pointer(slot);
}
