#include "bundle_data.h"

#include <cstdarg>

namespace {

constexpr char kDataFolder[] = "data";

}  // namespace

gchar* bundle_data_path(const gchar* first_element, ...) {
  // The bundle moves as a whole (build tree, installed copy), so the
  // executable's own folder is the only anchor.
  g_autofree gchar* exe = g_file_read_link("/proc/self/exe", nullptr);
  if (exe == nullptr) {
    return nullptr;
  }
  g_autofree gchar* dir = g_path_get_dirname(exe);
  g_autofree gchar* data = g_build_filename(dir, kDataFolder, nullptr);
  va_list elements;
  va_start(elements, first_element);
  g_autofree gchar* relative =
      g_build_filename_valist(first_element, &elements);
  va_end(elements);
  return g_build_filename(data, relative, nullptr);
}
