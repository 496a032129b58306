#ifndef LINUX_RUNNER_BUNDLE_DATA_H_
#define LINUX_RUNNER_BUNDLE_DATA_H_

#include <glib.h>

// The bundle's "data" folder beside the executable, where the window icon
// and the Flutter asset bundle live.

// bundle_data_path returns the path of the file named by the elements
// (NULL-terminated, as for g_build_filename) under the data folder, owned
// by the caller; NULL when the executable's own path cannot be read. The
// file need not exist.
gchar* bundle_data_path(const gchar* first_element, ...) G_GNUC_NULL_TERMINATED;

#endif  // LINUX_RUNNER_BUNDLE_DATA_H_
