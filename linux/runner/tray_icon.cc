#include "tray_icon.h"

#include <unistd.h>

#include <cstring>

#include "dbus_object.h"
#include "service_channel.h"
#include "tray_icon_private.h"
#include "tray_menu.h"
#include "tray_pixmap.h"
#include "unread_count.h"
#include "weak_window.h"
#include "window_raise.h"

namespace {

constexpr char kChannelName[] = "com.velmo.pro/tray";
constexpr char kItemPath[] = "/StatusNotifierItem";
constexpr char kItemInterface[] = "org.kde.StatusNotifierItem";
constexpr char kMenuPath[] = "/StatusNotifierItem/Menu";
constexpr char kWatcherName[] = "org.kde.StatusNotifierWatcher";
constexpr char kWatcherPath[] = "/StatusNotifierWatcher";
constexpr char kWatcherInterface[] = "org.kde.StatusNotifierWatcher";
constexpr char kTitle[] = "Velmo Messenger";
constexpr char kIsAvailableMethod[] = "isAvailable";
constexpr char kRevealMethod[] = "reveal";
constexpr char kAvailabilityChangedMethod[] = "onAvailabilityChanged";
constexpr char kDefaultId[] = "velmo";

constexpr char kIntrospectionXml[] = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="Activate">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="SecondaryActivate">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="ContextMenu">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="Scroll">
      <arg name="delta" type="i" direction="in"/>
      <arg name="orientation" type="s" direction="in"/>
    </method>
    <method name="ProvideXdgActivationToken">
      <arg name="token" type="s" direction="in"/>
    </method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus">
      <arg name="status" type="s"/>
    </signal>
  </interface>
</node>)xml";

GtkWindow* g_window = nullptr;  // weak
gchar* g_app_id = nullptr;
ServiceChannel g_channel;
// Cancels the bus lookup and the registration calls under way; made at
// registration, cancelled at shutdown.
GCancellable* g_cancellable = nullptr;
GDBusConnection* g_connection = nullptr;
DBusObject g_item = {};
gchar* g_item_bus_name = nullptr;
guint g_own_name_id = 0;
guint g_watch_name_id = 0;
bool g_name_owned = false;
bool g_watcher_present = false;
bool g_available = false;
gint64 g_unread_count = 0;
// The xdg-activation token a tray host handed over for the next raise
// ("ProvideXdgActivationToken", sent just before "Activate"); NULL when none.
gchar* g_activation_token = nullptr;
// The quit click's pending window destruction; 0 when none.
guint g_destroy_idle_id = 0;
// Who else hears of availability changes (tray_icon_watch_availability).
void (*g_availability_callback)(gboolean, gpointer) = nullptr;
gpointer g_availability_data = nullptr;

const char* MessageOf(const GError* error) {
  return error != nullptr ? error->message : "unknown";
}

void SetAvailable(bool available) {
  if (available == g_available) {
    return;
  }
  g_available = available;
  g_message("tray_icon: StatusNotifierItem %s",
            available ? "registered; close-to-hide enabled"
                      : "unavailable; close-to-quit");
  g_autoptr(FlValue) value = fl_value_new_bool(available);
  service_channel_invoke(&g_channel, kAvailabilityChangedMethod, value);
  if (g_availability_callback != nullptr) {
    g_availability_callback(available, g_availability_data);
  }
}

// ------------------------------------------------------------- D-Bus item

// Called for every method call on the item object.
void ItemMethodCall(GDBusConnection* /*connection*/,
                    const gchar* /*sender*/,
                    const gchar* /*object_path*/,
                    const gchar* /*interface_name*/,
                    const gchar* method_name,
                    GVariant* parameters,
                    GDBusMethodInvocation* invocation,
                    gpointer /*user_data*/) {
  if (strcmp(method_name, "Activate") == 0 ||
      strcmp(method_name, "SecondaryActivate") == 0) {
    tray_icon_reveal_window();
  } else if (strcmp(method_name, "ProvideXdgActivationToken") == 0) {
    g_free(g_activation_token);
    g_variant_get(parameters, "(s)", &g_activation_token);
  }
  // "ContextMenu" and "Scroll": hosts show the menu themselves.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

// Called for every property read on the item object.
GVariant* ItemGetProperty(GDBusConnection* /*connection*/,
                          const gchar* /*sender*/,
                          const gchar* /*object_path*/,
                          const gchar* /*interface_name*/,
                          const gchar* property_name,
                          GError** error,
                          gpointer /*user_data*/) {
  if (strcmp(property_name, "Category") == 0) {
    return g_variant_new_string("Communications");
  }
  if (strcmp(property_name, "Id") == 0) {
    return g_variant_new_string(g_app_id != nullptr ? g_app_id : kDefaultId);
  }
  if (strcmp(property_name, "Title") == 0) {
    g_autofree gchar* title = tray_icon_title();
    return g_variant_new_string(title);
  }
  if (strcmp(property_name, "Status") == 0) {
    return g_variant_new_string("Active");
  }
  if (strcmp(property_name, "WindowId") == 0) {
    return g_variant_new_int32(0);
  }
  if (strcmp(property_name, "IconName") == 0) {
    return g_variant_new_string(tray_pixmap_icon_name());
  }
  if (strcmp(property_name, "IconPixmap") == 0) {
    return tray_pixmap_value();
  }
  if (strcmp(property_name, "OverlayIconName") == 0 ||
      strcmp(property_name, "AttentionIconName") == 0) {
    return g_variant_new_string("");
  }
  if (strcmp(property_name, "ToolTip") == 0) {
    g_autofree gchar* title = tray_icon_title();
    return g_variant_new("(s@a(iiay)ss)", "", tray_pixmap_from_pixbuf(nullptr),
                         title, "");
  }
  if (strcmp(property_name, "ItemIsMenu") == 0) {
    return g_variant_new_boolean(FALSE);
  }
  if (strcmp(property_name, "Menu") == 0) {
    return g_variant_new_object_path(kMenuPath);
  }
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "no property %s",
              property_name);
  return nullptr;
}

const GDBusInterfaceVTable kItemVTable = {ItemMethodCall,
                                          ItemGetProperty,
                                          nullptr,
                                          {}};
const DBusObjectDescription kItemObject = {kItemPath, kIntrospectionXml,
                                           &kItemVTable, "tray_icon"};

// --------------------------------------------------- watcher registration

// Called with the watcher's answer to RegisterStatusNotifierItem.
void OnRegisterItemReply(GObject* source,
                         GAsyncResult* result,
                         gpointer /*user_data*/) {
  g_autoptr(GError) error = nullptr;
  g_autoptr(GVariant) reply =
      g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    return;  // sent before a shutdown; that set-up is gone
  }
  if (reply == nullptr) {
    g_warning("tray_icon: RegisterStatusNotifierItem failed: %s",
              MessageOf(error));
    SetAvailable(false);
    return;
  }
  // The name or the watcher may have gone while the call was under way.
  SetAvailable(g_name_owned && g_watcher_present);
}

void RegisterWithWatcher() {
  g_dbus_connection_call(g_connection, kWatcherName, kWatcherPath,
                         kWatcherInterface, "RegisterStatusNotifierItem",
                         g_variant_new("(s)", g_item_bus_name), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, -1, g_cancellable,
                         OnRegisterItemReply, nullptr);
}

// Called when the item's bus name becomes ours.
void OnNameAcquired(GDBusConnection* /*connection*/,
                    const gchar* /*name*/,
                    gpointer /*user_data*/) {
  g_name_owned = true;
  if (g_connection != nullptr && g_watcher_present &&
      g_item_bus_name != nullptr) {
    RegisterWithWatcher();
  }
}

// Called when the item's bus name is lost or cannot be had.
void OnNameLost(GDBusConnection* /*connection*/,
                const gchar* /*name*/,
                gpointer /*user_data*/) {
  g_name_owned = false;
  SetAvailable(false);
}

// Called when the tray watcher appears on the bus.
void OnWatcherAppeared(GDBusConnection* /*connection*/,
                       const gchar* /*name*/,
                       const gchar* /*name_owner*/,
                       gpointer /*user_data*/) {
  g_watcher_present = true;
  if (g_connection != nullptr && g_name_owned && g_item_bus_name != nullptr) {
    RegisterWithWatcher();
  }
}

// Called when the tray watcher leaves the bus (and once at the start of the
// watch when there is none).
void OnWatcherVanished(GDBusConnection* /*connection*/,
                       const gchar* /*name*/,
                       gpointer /*user_data*/) {
  g_watcher_present = false;
  SetAvailable(false);
}

// Exports the item and its menu and starts tracking the bus name and the
// watcher. What was set up before a failure stays until shutdown.
void SetUpBus() {
  tray_pixmap_load(g_app_id);

  switch (dbus_object_export(&g_item, g_connection, &kItemObject)) {
    case DBusExport::kExported: break;
    case DBusExport::kBadIntrospection: g_clear_object(&g_connection); return;
    case DBusExport::kNotExported: return;
  }
  if (!tray_menu_export(g_connection)) {
    return;
  }

  g_item_bus_name =
      g_strdup_printf("org.kde.StatusNotifierItem-%d-1", getpid());
  g_own_name_id = g_bus_own_name_on_connection(
      g_connection, g_item_bus_name, G_BUS_NAME_OWNER_FLAGS_NONE,
      OnNameAcquired, OnNameLost, nullptr, nullptr);
  g_watch_name_id = g_bus_watch_name_on_connection(
      g_connection, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
      OnWatcherAppeared, OnWatcherVanished, nullptr, nullptr);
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
  if (connection == nullptr) {
    g_debug("tray_icon: no session bus (%s); tray disabled for this session",
            MessageOf(error));
    return;
  }
  g_connection = connection;
  SetUpBus();
}

// -------------------------------------------------------------- channel

void RevealWindow() {
  // A token is good for one raise only.
  g_autofree gchar* token = g_steal_pointer(&g_activation_token);
  window_raise_present(g_window, token);
}

FlMethodResponse* IsAvailable(FlValue* /*args*/) {
  g_autoptr(FlValue) result = fl_value_new_bool(g_available);
  return FL_METHOD_RESPONSE(fl_method_success_response_new(result));
}

FlMethodResponse* Reveal(FlValue* /*args*/) {
  RevealWindow();
  return FL_METHOD_RESPONSE(fl_method_success_response_new(nullptr));
}

constexpr ServiceMethod kMethods[] = {
    {kIsAvailableMethod, IsAvailable},
    {kRevealMethod, Reveal},
};
const ServiceMethods kService = {
    kChannelName, "tray_icon: failed to respond to method call", kMethods};

// ------------------------------------------------------------- window

// Called from the idle queue after a quit click was answered.
gboolean DestroyWindowIdle(gpointer /*user_data*/) {
  g_destroy_idle_id = 0;
  if (g_connection != nullptr) {
    // The click's reply is queued by now; make sure it has left before the
    // application starts to end.
    g_dbus_connection_flush_sync(g_connection, nullptr, nullptr);
  }
  if (g_window != nullptr) {
    gtk_widget_destroy(GTK_WIDGET(g_window));
  }
  return G_SOURCE_REMOVE;
}

}  // namespace

gchar* tray_icon_build_title(gint64 count) {
  if (count <= 0) {
    return g_strdup(kTitle);
  }
  return g_strdup_printf("%s \u2014 %" G_GINT64_FORMAT " unread", kTitle,
                         count);
}

gchar* tray_icon_title(void) {
  return tray_icon_build_title(g_unread_count);
}

void tray_icon_reveal_window(void) {
  RevealWindow();
}

void tray_icon_quit(void) {
  if (g_window != nullptr && g_destroy_idle_id == 0) {
    g_destroy_idle_id = g_idle_add(DestroyWindowIdle, nullptr);
  }
}

void tray_icon_register(FlBinaryMessenger* messenger,
                        GtkWindow* window,
                        const gchar* app_id) {
  if (messenger == nullptr || window == nullptr || app_id == nullptr) {
    return;
  }
  weak_window_set(&g_window, window);
  g_free(g_app_id);
  g_app_id = g_strdup(app_id);
  service_channel_open(&g_channel, messenger, &kService);

  // The D-Bus side is set up once, until shutdown.
  if (g_cancellable == nullptr) {
    g_cancellable = g_cancellable_new();
    g_bus_get(G_BUS_TYPE_SESSION, g_cancellable, OnBusReady, nullptr);
  }
}

void tray_icon_set_unread_count(gint64 count) {
  const gint64 clamped = unread_count_clamp(count);
  if (clamped == g_unread_count) {
    return;
  }
  g_unread_count = clamped;
  // Hosts that cannot hear us read the new title when they next look.
  if (!g_available || g_connection == nullptr) {
    return;
  }
  g_dbus_connection_emit_signal(g_connection, nullptr, kItemPath,
                                kItemInterface, "NewTitle", nullptr, nullptr);
  g_dbus_connection_emit_signal(g_connection, nullptr, kItemPath,
                                kItemInterface, "NewToolTip", nullptr, nullptr);
  tray_menu_announce_title(g_connection);
}

gboolean tray_icon_is_available(void) {
  return g_available;
}

void tray_icon_watch_availability(void (*callback)(gboolean, gpointer),
                                  gpointer user_data) {
  g_availability_callback = callback;
  g_availability_data = user_data;
}

void tray_icon_shutdown(void) {
  // Cancelled first: a lookup or registration reply still under way then
  // finds nothing to act on.
  if (g_cancellable != nullptr) {
    g_cancellable_cancel(g_cancellable);
    g_clear_object(&g_cancellable);
  }
  if (g_watch_name_id != 0) {
    g_bus_unwatch_name(g_watch_name_id);
    g_watch_name_id = 0;
  }
  if (g_own_name_id != 0) {
    g_bus_unown_name(g_own_name_id);
    g_own_name_id = 0;
  }
  dbus_object_unexport(&g_item, g_connection);
  tray_menu_unexport(g_connection);
  service_channel_close(&g_channel);
  g_clear_object(&g_connection);
  tray_pixmap_clear();
  g_clear_pointer(&g_app_id, g_free);
  g_clear_pointer(&g_item_bus_name, g_free);
  g_clear_pointer(&g_activation_token, g_free);
  if (g_destroy_idle_id != 0) {
    g_source_remove(g_destroy_idle_id);
    g_destroy_idle_id = 0;
  }
  weak_window_clear(&g_window);
  g_name_owned = false;
  g_watcher_present = false;
  g_available = false;
  g_unread_count = 0;
}
