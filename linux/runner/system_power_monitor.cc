#include "system_power_monitor.h"

#include <gio/gunixfdlist.h>
#include <unistd.h>

#include "system_power_monitor_private.h"

namespace {

constexpr char kChannelName[] = "com.velmo.pro/desktop_system";
constexpr char kLogindBusName[] = "org.freedesktop.login1";
constexpr char kLogindManagerInterface[] = "org.freedesktop.login1.Manager";
constexpr char kPrepareForSleepSignal[] = "PrepareForSleep";
constexpr char kLogindObjectPath[] = "/org/freedesktop/login1";
constexpr char kWillSleepMethod[] = "onSystemWillSleep";
constexpr char kWakeMethod[] = "onSystemWake";
constexpr char kInhibitMethod[] = "Inhibit";
// What `systemd-inhibit --list` shows the user for our lock.
constexpr char kInhibitWho[] = "Velmo Messenger";
constexpr char kInhibitWhy[] =
    "Going offline and saving messages before the computer sleeps";
// How long the Dart side may keep the computer awake to prepare.
constexpr guint kSleepAnswerLimitMs = 2000;

// The host only sends on this channel; every call from Dart is answered as
// not implemented.
const ServiceMethods kService = {
    kChannelName,
    "system_power_monitor: failed to respond to method call",
    {}};

// Stops waiting for the Dart side's answer to "onSystemWillSleep".
void StopWaiting(SystemPowerMonitor* self) {
  if (self->release_id != 0) {
    g_source_remove(self->release_id);
    self->release_id = 0;
  }
  if (self->answer_cancellable != nullptr) {
    g_cancellable_cancel(self->answer_cancellable);
    g_clear_object(&self->answer_cancellable);
  }
}

// Lets the computer sleep: closes the lock, if one is held, and stops
// waiting for the Dart side. `why` goes to the debug log.
void ReleaseInhibitor(SystemPowerMonitor* self, const char* why) {
  StopWaiting(self);
  if (self->inhibitor_fd >= 0) {
    close(self->inhibitor_fd);
    self->inhibitor_fd = -1;
    g_debug("system_power_monitor: sleep delay lock released (%s)", why);
  }
}

// Called with logind's answer to Inhibit, possibly after the monitor was
// freed.
void OnInhibitReply(GObject* source, GAsyncResult* result, gpointer user_data) {
  g_autoptr(GError) error = nullptr;
  g_autoptr(GUnixFDList) fds = nullptr;
  g_autoptr(GVariant) reply = g_dbus_connection_call_with_unix_fd_list_finish(
      G_DBUS_CONNECTION(source), &fds, result, &error);
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    return;  // the monitor was freed; `user_data` may be gone
  }
  SystemPowerMonitor* self = static_cast<SystemPowerMonitor*>(user_data);
  self->inhibit_pending = false;
  gint32 index = -1;
  if (reply != nullptr) {
    g_variant_get(reply, "(h)", &index);
  }
  const int fd = (fds != nullptr && index >= 0)
                     ? g_unix_fd_list_get(fds, index, &error)
                     : -1;
  if (fd < 0) {
    // No logind (or one that refuses): sleep notices go out as before.
    g_debug("system_power_monitor: no sleep delay lock: %s",
            error != nullptr ? error->message : "unknown");
    return;
  }
  if (self->sleeping) {
    close(fd);  // too late for this sleep; the next wake asks again
    return;
  }
  self->inhibitor_fd = fd;
  g_debug("system_power_monitor: holding a sleep delay lock");
}

// Asks logind to wait for us before each sleep, unless we hold or are
// asking for that already.
void TakeInhibitor(SystemPowerMonitor* self) {
  if (self->connection == nullptr || self->inhibitor_fd >= 0 ||
      self->inhibit_pending) {
    return;
  }
  self->inhibit_pending = true;
  g_dbus_connection_call_with_unix_fd_list(
      self->connection, kLogindBusName, kLogindObjectPath,
      kLogindManagerInterface, kInhibitMethod,
      g_variant_new("(ssss)", "sleep", kInhibitWho, kInhibitWhy, "delay"),
      G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      self->cancellable, OnInhibitReply, self);
}

// Called when the Dart side answered "onSystemWillSleep", unless the wait
// was given up (then `user_data` may be gone).
void OnWillSleepAnswered(GObject* source,
                         GAsyncResult* result,
                         gpointer user_data) {
  g_autoptr(GError) error = nullptr;
  g_autoptr(FlMethodResponse) response = fl_method_channel_invoke_method_finish(
      FL_METHOD_CHANNEL(source), result, &error);
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    return;
  }
  // Any answer, even an error, means the Dart side is done with it.
  ReleaseInhibitor(static_cast<SystemPowerMonitor*>(user_data),
                   "the Dart side answered");
}

// Called when the Dart side took too long to answer.
gboolean OnAnswerLimit(gpointer user_data) {
  SystemPowerMonitor* self = static_cast<SystemPowerMonitor*>(user_data);
  self->release_id = 0;
  ReleaseInhibitor(self, "no answer in time");
  return G_SOURCE_REMOVE;
}

// Sends "onSystemWillSleep". With the lock held the computer waits for the
// Dart side's answer, up to the limit; an answer that comes later (it may
// come only after the wake, the Dart side being frozen too) finds the wait
// cancelled and leaves the next lock alone.
void SendWillSleep(SystemPowerMonitor* self) {
  if (self->inhibitor_fd < 0) {
    service_channel_invoke(&self->channel, kWillSleepMethod, nullptr);
    return;
  }
  StopWaiting(self);  // a sleep signalled twice: the newer one counts
  self->answer_cancellable = g_cancellable_new();
  self->release_id = g_timeout_add(kSleepAnswerLimitMs, OnAnswerLimit, self);
  service_channel_call(&self->channel, kWillSleepMethod, nullptr,
                       self->answer_cancellable, OnWillSleepAnswered, self);
}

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
    g_warning("PrepareForSleep delivered an unexpected signature: %s",
              g_variant_get_type_string(parameters));
    return;
  }
  gboolean going_to_sleep = FALSE;
  g_variant_get(parameters, "(b)", &going_to_sleep);
  const char* method = going_to_sleep ? kWillSleepMethod : kWakeMethod;
  g_debug("logind PrepareForSleep(%s) -> %s", going_to_sleep ? "true" : "false",
          method);
  self->sleeping = going_to_sleep;
  if (going_to_sleep) {
    SendWillSleep(self);
    return;
  }
  service_channel_invoke(&self->channel, method, nullptr);
  ReleaseInhibitor(self, "woke up");
  TakeInhibitor(self);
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
    g_warning("Sleep/wake catch-up disabled: cannot reach the system bus: %s",
              error != nullptr ? error->message : "unknown");
    return;
  }
  self->connection = connection;
  self->subscription_id = g_dbus_connection_signal_subscribe(
      connection, kLogindBusName, kLogindManagerInterface,
      kPrepareForSleepSignal, kLogindObjectPath, nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, on_prepare_for_sleep, self, nullptr);
  g_debug("Subscribed to logind %s", kPrepareForSleepSignal);
  TakeInhibitor(self);
}

}  // namespace

SystemPowerMonitor* system_power_monitor_new(FlBinaryMessenger* messenger) {
  if (messenger == nullptr) {
    return nullptr;
  }
  SystemPowerMonitor* self = g_new0(SystemPowerMonitor, 1);
  self->inhibitor_fd = -1;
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
  ReleaseInhibitor(monitor, "stopped");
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
