// The Dart project: the entrypoint arguments and, as the real embedder does,
// the asset bundle's folder beside the executable. The stand-in has no
// compiled Dart code to locate.
#include <flutter_linux/flutter_linux.h>

#include "fl_private.h"

struct _FlDartProject {
  GObject parent_instance;
  // Owned NULL-terminated copy of the entrypoint arguments, or null until they are set.
  gchar** entrypoint_arguments;
  // Owned path of the asset folder, or null when the executable's path could not be read.
  gchar* assets_path;
};

G_DEFINE_TYPE(FlDartProject, fl_dart_project, G_TYPE_OBJECT)

static void fl_dart_project_dispose(GObject* object) {
  FlDartProject* self = FL_DART_PROJECT(object);
  // g_clear_pointer leaves null behind, so a repeated dispose frees nothing twice.
  g_clear_pointer(&self->entrypoint_arguments, g_strfreev);
  g_clear_pointer(&self->assets_path, g_free);
  G_OBJECT_CLASS(fl_dart_project_parent_class)->dispose(object);
}

static void fl_dart_project_class_init(FlDartProjectClass* klass) {
  G_OBJECT_CLASS(klass)->dispose = fl_dart_project_dispose;
}

static void fl_dart_project_init(FlDartProject* self) {
  // The asset folder is data/flutter_assets beside the executable: for /opt/app/app that is
  // /opt/app/data/flutter_assets.
  g_autofree gchar* exe = g_file_read_link("/proc/self/exe", nullptr);
  if (exe != nullptr) {
    g_autofree gchar* dir = g_path_get_dirname(exe);
    self->assets_path =
        g_build_filename(dir, "data", "flutter_assets", nullptr);
  }
}

FlDartProject* fl_dart_project_new(void) {
  return FL_DART_PROJECT(g_object_new(fl_dart_project_get_type(), nullptr));
}

void fl_dart_project_set_dart_entrypoint_arguments(FlDartProject* self,
                                                   char** argv) {
  g_return_if_fail(FL_IS_DART_PROJECT(self));
  // The caller keeps argv; the project stores its own deep copy, replacing and freeing any earlier
  // one.
  gchar** copy = g_strdupv(argv);
  g_clear_pointer(&self->entrypoint_arguments, g_strfreev);
  self->entrypoint_arguments = copy;
}

gchar** fl_dart_project_dup_entrypoint_arguments(FlDartProject* self) {
  if (self->entrypoint_arguments == nullptr) {
    // Unset arguments come back as an empty NULL-terminated array, never null. The caller frees
    // the result with g_strfreev.
    return g_new0(gchar*, 1);
  }
  return g_strdupv(self->entrypoint_arguments);
}

const gchar* fl_dart_project_get_assets_path(FlDartProject* self) {
  g_return_val_if_fail(FL_IS_DART_PROJECT(self), nullptr);
  return self->assets_path;
}
