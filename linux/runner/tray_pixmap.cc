#include "tray_pixmap.h"

#include <gtk/gtk.h>

#include "bundle_data.h"

namespace {

constexpr int kIconSize = 64;

gchar* g_icon_name = nullptr;        // themed icon name, or NULL
GdkPixbuf* g_icon_pixbuf = nullptr;  // at most kIconSize square, or NULL

// The splash logo of the asset bundle, scaled into the tray's box.
void LoadSplashLogo() {
  g_autofree gchar* path = bundle_data_path("flutter_assets", "assets", "icons",
                                            "splash_logo.png", nullptr);
  if (path == nullptr || !g_file_test(path, G_FILE_TEST_EXISTS)) {
    return;
  }
  g_clear_object(&g_icon_pixbuf);
  g_autoptr(GError) error = nullptr;
  g_icon_pixbuf = gdk_pixbuf_new_from_file_at_scale(path, kIconSize, kIconSize,
                                                    TRUE, &error);
  if (g_icon_pixbuf == nullptr) {
    g_warning("tray_icon: could not load %s: %s", path,
              error != nullptr ? error->message : "unknown");
  }
}

}  // namespace

void tray_pixmap_load(const gchar* app_id) {
  GtkIconTheme* theme = gtk_icon_theme_get_default();
  if (theme != nullptr && gtk_icon_theme_has_icon(theme, app_id)) {
    g_free(g_icon_name);
    g_icon_name = g_strdup(app_id);
  }
  LoadSplashLogo();
}

const gchar* tray_pixmap_icon_name(void) {
  return g_icon_name != nullptr ? g_icon_name : "";
}

GVariant* tray_pixmap_value(void) {
  return tray_pixmap_from_pixbuf(g_icon_pixbuf);
}

GVariant* tray_pixmap_from_pixbuf(GdkPixbuf* pixbuf) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
  if (pixbuf != nullptr) {
    const int width = gdk_pixbuf_get_width(pixbuf);
    const int height = gdk_pixbuf_get_height(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
    const gsize out_len = static_cast<gsize>(width) * height * 4;
    guint8* out = static_cast<guint8*>(g_malloc(out_len));
    guint8* o = out;
    for (int row = 0; row < height; row++) {
      const guint8* in = pixels + static_cast<gsize>(row) * stride;
      for (int column = 0; column < width; column++, in += channels) {
        // ARGB32 in network byte order; images without alpha are opaque.
        *o++ = channels == 4 ? in[3] : 255;
        *o++ = in[0];
        *o++ = in[1];
        *o++ = in[2];
      }
    }
    g_variant_builder_add(
        &builder, "(ii@ay)", width, height,
        g_variant_new_from_data(G_VARIANT_TYPE_BYTESTRING, out, out_len, TRUE,
                                g_free, out));
  }
  return g_variant_builder_end(&builder);
}

void tray_pixmap_set_pixbuf(GdkPixbuf* pixbuf) {
  GdkPixbuf* old = g_icon_pixbuf;
  g_icon_pixbuf =
      pixbuf != nullptr ? GDK_PIXBUF(g_object_ref(pixbuf)) : nullptr;
  g_clear_object(&old);
}

void tray_pixmap_clear(void) {
  g_clear_object(&g_icon_pixbuf);
  g_clear_pointer(&g_icon_name, g_free);
}
