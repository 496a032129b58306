#include "session_lock.h"

#include <gio/gio.h>

namespace {

constexpr char kLogindBusName[] = "org.freedesktop.login1";
constexpr char kLogindObjectPath[] = "/org/freedesktop/login1";
constexpr char kLogindManagerInterface[] = "org.freedesktop.login1.Manager";
constexpr char kSessionInterface[] = "org.freedesktop.login1.Session";
constexpr char kLockedHintProperty[] = "LockedHint";
// logind's name for "the session of whoever asks" when the environment
// does not name ours.
constexpr char kOwnSession[] = "auto";
constexpr char kSessionIdVariable[] = "XDG_SESSION_ID";
constexpr char kScreenSaverName[] = "org.freedesktop.ScreenSaver";
constexpr char kScreenSaverPath[] = "/org/freedesktop/ScreenSaver";
constexpr char kScreenSaverInterface[] = "org.freedesktop.ScreenSaver";
constexpr char kActiveChangedSignal[] = "ActiveChanged";

// Cancels the lookups and calls under way; NULL when stopped.
GCancellable* g_cancellable = nullptr;
// logind's object of our session; it keeps "LockedHint" up to date.
GDBusProxy* g_session = nullptr;
GDBusConnection* g_session_bus = nullptr;
guint g_active_changed_id = 0;
guint g_screensaver_watch_id = 0;
bool g_screensaver_active = false;
// Counts what the screen saver said; a "GetActive" reply older than the
// last signal is stale.
guint g_screensaver_news = 0;

const char* MessageOf(const GError* error) {
  return error != nullptr ? error->message : "unknown";
}

// ------------------------------------------------------------- logind

// Called when the proxy of our session is ready.
void OnSessionProxy(GObject* /*source*/,
                    GAsyncResult* result,
                    gpointer /*data*/) {
  g_autoptr(GError) error = nullptr;
  GDBusProxy* proxy = g_dbus_proxy_new_finish(result, &error);
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    return;
  }
  if (proxy == nullptr) {
    g_debug("session_lock: cannot follow the logind session: %s",
            MessageOf(error));
    return;
  }
  g_session = proxy;
}

// Finishes a call made with `g_cancellable`: its reply (full), or NULL
// after a debug line "session_lock: `what`: <error>" when it failed, or
// quietly when it was cancelled (module state may be gone).
GVariant* FinishCall(GObject* source, GAsyncResult* result, const char* what) {
  g_autoptr(GError) error = nullptr;
  GVariant* reply =
      g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply == nullptr &&
      !g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    g_debug("session_lock: %s: %s", what, MessageOf(error));
  }
  return reply;
}

// Called with the object path of our logind session.
void OnSessionPath(GObject* source, GAsyncResult* result, gpointer /*data*/) {
  g_autoptr(GVariant) reply = FinishCall(source, result, "no logind session");
  if (reply == nullptr) {
    return;
  }
  const gchar* path = nullptr;
  g_variant_get(reply, "(&o)", &path);
  g_dbus_proxy_new(G_DBUS_CONNECTION(source),
                   G_DBUS_PROXY_FLAGS_DO_NOT_AUTO_START, nullptr,
                   kLogindBusName, path, kSessionInterface, g_cancellable,
                   OnSessionProxy, nullptr);
}

void OnSystemBusReady(GObject* /*source*/,
                      GAsyncResult* result,
                      gpointer /*data*/) {
  g_autoptr(GError) error = nullptr;
  g_autoptr(GDBusConnection) connection = g_bus_get_finish(result, &error);
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    return;
  }
  if (connection == nullptr) {
    g_debug("session_lock: no system bus: %s", MessageOf(error));
    return;
  }
  const gchar* id = g_getenv(kSessionIdVariable);
  g_dbus_connection_call(
      connection, kLogindBusName, kLogindObjectPath, kLogindManagerInterface,
      "GetSession",
      g_variant_new("(s)", id != nullptr && id[0] != '\0' ? id : kOwnSession),
      G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, g_cancellable,
      OnSessionPath, nullptr);
}

// The session's lock as logind tells it: true or false, or NULL when logind
// does not say (full reference).
GVariant* LockedHint() {
  if (g_session == nullptr) {
    return nullptr;
  }
  GVariant* hint =
      g_dbus_proxy_get_cached_property(g_session, kLockedHintProperty);
  if (hint != nullptr && !g_variant_is_of_type(hint, G_VARIANT_TYPE_BOOLEAN)) {
    g_clear_pointer(&hint, g_variant_unref);
  }
  return hint;
}

// -------------------------------------------------------- screen saver

void OnActiveChanged(GDBusConnection* /*connection*/,
                     const gchar* /*sender_name*/,
                     const gchar* /*object_path*/,
                     const gchar* /*interface_name*/,
                     const gchar* /*signal_name*/,
                     GVariant* parameters,
                     gpointer /*data*/) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) {
    return;
  }
  gboolean active = FALSE;
  g_variant_get(parameters, "(b)", &active);
  g_screensaver_active = active;
  g_screensaver_news++;
}

void OnGetActiveReply(GObject* source, GAsyncResult* result, gpointer data) {
  g_autoptr(GVariant) reply =
      FinishCall(source, result, "screen saver GetActive failed");
  if (reply == nullptr) {
    return;
  }
  if (GPOINTER_TO_UINT(data) == g_screensaver_news) {
    gboolean active = FALSE;
    g_variant_get(reply, "(b)", &active);
    g_screensaver_active = active;
  }
}

void OnScreenSaverAppeared(GDBusConnection* connection,
                           const gchar* /*name*/,
                           const gchar* /*name_owner*/,
                           gpointer /*data*/) {
  g_dbus_connection_call(connection, kScreenSaverName, kScreenSaverPath,
                         kScreenSaverInterface, "GetActive", nullptr,
                         G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NO_AUTO_START,
                         -1, g_cancellable, OnGetActiveReply,
                         GUINT_TO_POINTER(g_screensaver_news));
}

void OnScreenSaverVanished(GDBusConnection* /*connection*/,
                           const gchar* /*name*/,
                           gpointer /*data*/) {
  g_screensaver_active = false;
  g_screensaver_news++;
}

void OnSessionBusReady(GObject* /*source*/,
                       GAsyncResult* result,
                       gpointer /*data*/) {
  g_autoptr(GError) error = nullptr;
  GDBusConnection* connection = g_bus_get_finish(result, &error);
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    return;
  }
  if (connection == nullptr) {
    g_debug("session_lock: no session bus: %s", MessageOf(error));
    return;
  }
  g_session_bus = connection;
  // Any path: desktops differ in where the screen saver speaks from.
  g_active_changed_id = g_dbus_connection_signal_subscribe(
      connection, kScreenSaverName, kScreenSaverInterface, kActiveChangedSignal,
      nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, OnActiveChanged, nullptr,
      nullptr);
  // Not started for us: a screen saver that is not running shows nothing.
  g_screensaver_watch_id = g_bus_watch_name_on_connection(
      connection, kScreenSaverName, G_BUS_NAME_WATCHER_FLAGS_NONE,
      OnScreenSaverAppeared, OnScreenSaverVanished, nullptr, nullptr);
}

}  // namespace

void session_lock_start(void) {
  if (g_cancellable != nullptr) {
    return;
  }
  g_cancellable = g_cancellable_new();
  g_bus_get(G_BUS_TYPE_SYSTEM, g_cancellable, OnSystemBusReady, nullptr);
  g_bus_get(G_BUS_TYPE_SESSION, g_cancellable, OnSessionBusReady, nullptr);
}

gboolean session_lock_is_locked(void) {
  g_autoptr(GVariant) hint = LockedHint();
  if (hint != nullptr) {
    return g_variant_get_boolean(hint);
  }
  return g_screensaver_active;
}

void session_lock_stop(void) {
  if (g_cancellable != nullptr) {
    g_cancellable_cancel(g_cancellable);
    g_clear_object(&g_cancellable);
  }
  g_clear_object(&g_session);
  if (g_screensaver_watch_id != 0) {
    g_bus_unwatch_name(g_screensaver_watch_id);
    g_screensaver_watch_id = 0;
  }
  if (g_session_bus != nullptr && g_active_changed_id != 0) {
    g_dbus_connection_signal_unsubscribe(g_session_bus, g_active_changed_id);
  }
  g_active_changed_id = 0;
  g_clear_object(&g_session_bus);
  g_screensaver_active = false;
}
