#include "system_power_monitor.h"

#include "system_power_monitor_private.h"

namespace {

constexpr char kChannelName[] = "com.velmo.pro/desktop_system";
constexpr char kLogindBusName[] = "org.freedesktop.login1";
constexpr char kLogindManagerInterface[] = "org.freedesktop.login1.Manager";
constexpr char kPrepareForSleepSignal[] = "PrepareForSleep";
constexpr char kLogindObjectPath[] = "/org/freedesktop/login1";
constexpr char kWillSleepMethod[] = "onSystemWillSleep";
constexpr char kWakeMethod[] = "onSystemWake";

// The host only sends on this channel; every call from Dart is answered as
// not implemented.
const ServiceMethods kService = {
    kChannelName,
    "system_power_monitor: failed to respond to method call",
    {}};

// Called for each "PrepareForSleep" from logind.
void on_prepare_for_sleep(GDBusConnection* /*connection*/,
                       const gchar* /*sender_name*/,
                       const gchar* /*object_path*/,
                       const gchar* /*interface_name*/,
                       const gchar* /*signal_name*/,
                       GVariant* parameters,
                       gpointer user_data) {
  SystemPowerMonitor* self = static_cast<SystemPowerMonitor*>(user_data);
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) {
    g_warning(
        "PrepareForSleep delivered an unexpected signature: %s",
        g_variant_get_type_string(parameters));
    return;
  }
  gboolean going_to_sleep = FALSE;
  g_variant_get(parameters, "(b)", &going_to_sleep);
  const char* method = going_to_sleep ? kWillSleepMethod : kWakeMethod;
  g_debug("logind PrepareForSleep(%s) -> %s",
          going_to_sleep ? "true" : "false", method);
  service_channel_invoke(&self->channel, method, nullptr);
}

// Called when the system bus lookup completes, possibly after the monitor
// was freed.
void on_system_bus_ready(GObject* /*source*/,
                         GAsyncResult* result,
                         gpointer user_data) {
  g_autoptr(GError) error = nullptr;
  GDBusConnection* connection = g_bus_get_finish(result, &error);
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    return;  // the monitor was freed; `user_data` may be gone
  }
  SystemPowerMonitor* self = static_cast<SystemPowerMonitor*>(user_data);
  if (connection == nullptr) {
    g_warning(
        "Sleep/wake catch-up disabled: cannot reach the system bus: %s",
        error != nullptr ? error->message : "unknown");
    return;
  }
  self->connection = connection;
  self->subscription_id = g_dbus_connection_signal_subscribe(
      connection, kLogindBusName, kLogindManagerInterface,
      kPrepareForSleepSignal, kLogindObjectPath, nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, on_prepare_for_sleep, self, nullptr);
  g_debug("Subscribed to logind %s",
          kPrepareForSleepSignal);
}

}  // namespace

SystemPowerMonitor* system_power_monitor_new(FlBinaryMessenger* messenger) {
  if (messenger == nullptr) {
    return nullptr;
  }
  SystemPowerMonitor* self = g_new0(SystemPowerMonitor, 1);
  service_channel_open(&self->channel, messenger, &kService);
  // The lookup holds its own reference to the cancellable, and a lookup
  // cancelled by system_power_monitor_free completes with the cancellation
  // error however far it had come, so the completion can tell that `self`
  // is gone without touching it.
  self->cancellable = g_cancellable_new();
  g_bus_get(G_BUS_TYPE_SYSTEM, self->cancellable, on_system_bus_ready, self);
  return self;
}

void system_power_monitor_free(SystemPowerMonitor* monitor) {
  if (monitor == nullptr) {
    return;
  }
  GCancellable* cancellable = g_steal_pointer(&monitor->cancellable);
  g_cancellable_cancel(cancellable);
  g_object_unref(cancellable);
  GDBusConnection* connection = g_steal_pointer(&monitor->connection);
  if (connection != nullptr) {
    if (monitor->subscription_id != 0) {
      g_dbus_connection_signal_unsubscribe(connection,
                                           monitor->subscription_id);
      monitor->subscription_id = 0;
    }
    g_object_unref(connection);
  }
  service_channel_close(&monitor->channel);
  g_free(monitor);
}
