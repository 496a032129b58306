#include "unread_badge.h"

#include "service_channel.h"
#include "tray_icon.h"
#include "unread_count.h"

namespace {

constexpr char kChannelName[] = "com.velmo.pro/badge_manager";
constexpr char kMethodName[] = "updateBadge";
constexpr char kLauncherEntryInterface[] = "com.canonical.Unity.LauncherEntry";
constexpr char kLauncherEntrySignal[] = "Update";
constexpr char kBadArgsError[] = "bad_args";
constexpr char kBadArgsMessage[] = "updateBadge expects an integer count";

gchar* g_app_uri = nullptr;
gchar* g_object_path = nullptr;
ServiceChannel g_channel;
// Cancels the bus lookup under way; made at registration, cancelled at
// shutdown.
GCancellable* g_cancellable = nullptr;
GDBusConnection* g_connection = nullptr;
bool g_bus_resolved = false;
gint64 g_last_count = 0;
// Counts that arrived while the bus lookup was under way, oldest first;
// announced once it completes.
GArray* g_pending_counts = nullptr;

gchar* AppUri(const gchar* app_id) {
  return g_strdup_printf("application://%s.desktop", app_id);
}

// The string hash launchers compute for the URI: start at 5381, then for
// each byte (as a signed char) multiply by 33 and add it, modulo 2^32.
guint32 UriHash(const gchar* uri) {
  guint32 hash = 5381;
  for (const signed char* p = reinterpret_cast<const signed char*>(uri);
       *p != 0; p++) {
    hash = hash * 33 + static_cast<guint32>(*p);
  }
  return hash;
}

void EmitCount(gint64 count) {
  if (g_connection == nullptr || g_app_uri == nullptr ||
      g_object_path == nullptr) {
    return;
  }
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&properties, "{sv}", "count",
                        g_variant_new_int64(count));
  g_variant_builder_add(&properties, "{sv}", "count-visible",
                        g_variant_new_boolean(count > 0));
  g_autoptr(GError) error = nullptr;
  if (!g_dbus_connection_emit_signal(
          g_connection, nullptr, g_object_path, kLauncherEntryInterface,
          kLauncherEntrySignal,
          g_variant_new("(sa{sv})", g_app_uri, &properties), &error)) {
    g_warning("unread_badge: failed to emit LauncherEntry update: %s",
              error != nullptr ? error->message : "unknown");
  }
}

// Called when the session bus lookup completes.
void OnBusReady(GObject* /*source*/,
                GAsyncResult* result,
                gpointer /*user_data*/) {
  g_autoptr(GError) error = nullptr;
  GDBusConnection* connection = g_bus_get_finish(result, &error);
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    return;  // shut down meanwhile; module state may already be gone
  }
  g_bus_resolved = true;
  g_connection = connection;
  if (g_connection == nullptr) {
    g_debug(
        "unread_badge: no session bus (%s); launcher badge disabled for "
        "this session",
        error != nullptr ? error->message : "unknown");
  }
  // Every count is announced, in the order it came, as if the bus had been
  // there all along.
  g_autoptr(GArray) pending = g_steal_pointer(&g_pending_counts);
  for (guint i = 0; pending != nullptr && i < pending->len; i++) {
    EmitCount(g_array_index(pending, gint64, i));
  }
}

FlMethodResponse* UpdateBadge(FlValue* args) {
  if (args == nullptr || fl_value_get_type(args) != FL_VALUE_TYPE_INT) {
    return FL_METHOD_RESPONSE(
        fl_method_error_response_new(kBadArgsError, kBadArgsMessage, nullptr));
  }
  const gint64 clamped = unread_count_clamp(fl_value_get_int(args));
  g_last_count = clamped;
  if (g_bus_resolved) {
    // Every call is announced, changed or not: a launcher that started
    // late learns the count from the next one.
    EmitCount(clamped);
  } else {
    if (g_pending_counts == nullptr) {
      g_pending_counts = g_array_new(FALSE, FALSE, sizeof(gint64));
    }
    g_array_append_val(g_pending_counts, clamped);
  }
  tray_icon_set_unread_count(clamped);
  return FL_METHOD_RESPONSE(fl_method_success_response_new(nullptr));
}

constexpr ServiceMethod kMethods[] = {
    {kMethodName, UpdateBadge},
};
const ServiceMethods kService = {
    kChannelName, "unread_badge: failed to respond to method call", kMethods};

}  // namespace

gchar* unread_badge_object_path(const gchar* app_id) {
  g_autofree gchar* uri = AppUri(app_id);
  return g_strdup_printf("/com/canonical/unity/launcherentry/%u", UriHash(uri));
}

void unread_badge_register(FlBinaryMessenger* messenger, const gchar* app_id) {
  if (messenger == nullptr || app_id == nullptr) {
    return;
  }
  g_free(g_app_uri);
  g_app_uri = AppUri(app_id);
  g_free(g_object_path);
  g_object_path = unread_badge_object_path(app_id);
  service_channel_open(&g_channel, messenger, &kService);

  // Looked up now, so the bus is there when the first count comes; once,
  // until shutdown.
  if (g_cancellable == nullptr) {
    g_cancellable = g_cancellable_new();
    g_bus_get(G_BUS_TYPE_SESSION, g_cancellable, OnBusReady, nullptr);
  }
}

void unread_badge_shutdown(void) {
  // Counts still waiting for the bus were never shown, so they need no
  // clearing.
  if (g_cancellable != nullptr) {
    g_cancellable_cancel(g_cancellable);
    g_clear_object(&g_cancellable);
  }
  g_clear_pointer(&g_pending_counts, g_array_unref);
  if (g_connection != nullptr && g_last_count != 0) {
    EmitCount(0);  // clear a badge that still shows a count
    g_dbus_connection_flush_sync(g_connection, nullptr, nullptr);
  }
  service_channel_close(&g_channel);
  g_clear_object(&g_connection);
  g_clear_pointer(&g_app_uri, g_free);
  g_clear_pointer(&g_object_path, g_free);
  g_bus_resolved = false;
  g_last_count = 0;
}
