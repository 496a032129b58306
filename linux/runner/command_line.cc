/*
 * Handles --version, --help and -h when they come as the first argument, printing to standard
 * output and returning TRUE. Any other first argument, or none, returns FALSE and prints nothing.
 * The usage is the synopsis followed by one line for each entry of kOptions.
 */
#include "command_line.h"

namespace {

constexpr char kVersionOption[] = "--version";
constexpr const char* kHelpOptions[] = {"--help", "-h"};

// The manual page's synopsis and description.
constexpr char kSynopsis[] =
    "Usage: velmo [velmo:link] [--hidden] [argument ...]\n"
    "       velmo --version\n"
    "       velmo --help\n"
    "\n"
    "Starts Velmo Messenger, or brings the window of the one already running\n"
    "to the front. The first argument that is a velmo: link is opened by the\n"
    "running instance; all arguments are passed on to the application.\n";

struct Option {
  const char* names;
  const char* summary;
};

// One line each in the usage, in this order.
constexpr Option kOptions[] = {
    {"--hidden", "start in the tray when there is one to bring it back"},
    {"-h, --help", "print this usage and exit"},
    {"--version", "print the version and exit"},
};

void PrintUsage() {
  g_print("%s\nOptions:\n", kSynopsis);
  for (const Option& option : kOptions) {
    // %-14s pads each name to 14 columns so the summaries line up; a name longer than that pushes
    // its summary out of line.
    g_print("  %-14s %s\n", option.names, option.summary);
  }
}

}  // namespace

gboolean command_line_answer(gchar** arguments) {
  // Only the first argument is checked, so a later --version on the line is not answered here.
  const gchar* first = arguments != nullptr ? arguments[0] : nullptr;
  if (first == nullptr) {
    return FALSE;
  }
  if (g_strcmp0(first, kVersionOption) == 0) {
    g_print("velmo %s\n", VELMO_VERSION);
    return TRUE;
  }
  for (const char* help : kHelpOptions) {
    if (g_strcmp0(first, help) == 0) {
      PrintUsage();
      return TRUE;
    }
  }
  return FALSE;
}
