#ifndef LINUX_RUNNER_COMMAND_LINE_H_
#define LINUX_RUNNER_COMMAND_LINE_H_

#include <glib.h>

// What velmo answers about itself without starting: as the first argument
// after the program name, "--version" prints the version and "--help" or
// "-h" a short usage. Any other command line starts the application or
// reaches the running one.

// command_line_answer prints the answer to standard output and returns TRUE
// when `arguments` (those after the program name, NULL-terminated; NULL
// counts as none) begin with one of these options; the process should then
// exit with status 0 without registering, so it needs no display and never
// reaches a running instance. Returns FALSE, printing nothing, otherwise.
gboolean command_line_answer(gchar** arguments);

#endif  // LINUX_RUNNER_COMMAND_LINE_H_
