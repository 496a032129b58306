/*
 * Gives the whole test binary one private desktop. A global gtest environment starts an Xvfb
 * server and a dbus-daemon, reads the display number and bus address each prints first, and points
 * GTK and both bus variables at them before any test runs. The helpers below all drive the default
 * main context: RunUntil spins it until a predicate holds or a deadline passes, and Call issues an
 * asynchronous D-Bus call and waits on it through RunUntil, with GetProperty and Sync built on
 * Call. Every helper that connects needs the environment to have filled in the bus address first.
 */
#include "private_desktop.h"

#include <gtest/gtest.h>

#include <cstring>

namespace desktop_testing {
namespace {

// Empty until the environment's SetUp reads it from dbus-daemon; NewConnection and BusAddress use
// it as it stands.
std::string g_bus_address;

// Starts `argv` with its standard output piped and returns the first line
// it prints there (the display number, the bus address).
GSubprocess* StartAndReadLine(const char* const* argv, std::string* line) {
  g_autoptr(GError) error = nullptr;
  GSubprocess* process = g_subprocess_newv(
      argv,
      static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE |
                                    G_SUBPROCESS_FLAGS_STDERR_SILENCE),
      &error);
  // After a failed start `line` is left as it was, so SetUp's emptiness checks catch it.
  if (process == nullptr) {
    ADD_FAILURE() << "cannot start " << argv[0] << ": " << error->message;
    return nullptr;
  }
  g_autoptr(GDataInputStream) out =
      g_data_input_stream_new(g_subprocess_get_stdout_pipe(process));
  // Blocks until the child prints its first newline. At end of stream without one the text is null
  // and `line` stays untouched, but the process is still returned so Stop can end it.
  g_autofree gchar* text =
      g_data_input_stream_read_line(out, nullptr, nullptr, &error);
  if (text == nullptr) {
    ADD_FAILURE() << argv[0] << " printed nothing";
  } else {
    *line = text;
  }
  return process;
}

void Stop(GSubprocess** process) {
  // Can be called twice or on null: the pointer is cleared once the child is killed and reaped.
  if (*process != nullptr) {
    g_subprocess_force_exit(*process);
    g_subprocess_wait(*process, nullptr, nullptr);
    g_clear_object(process);
  }
}

class PrivateDesktop : public ::testing::Environment {
 public:
  void SetUp() override {
    // -displayfd 1 makes Xvfb pick a free display and write its number to standard output, where
    // StartAndReadLine reads it; -noreset keeps the server up when its last client leaves.
    const char* const xvfb[] = {
        "Xvfb",        "-displayfd", "1",   "-screen",  "0",
        "1024x768x24", "-nolisten",  "tcp", "-noreset", nullptr};
    std::string display;
    xvfb_ = StartAndReadLine(xvfb, &display);
    // --nofork keeps the daemon a child that Stop can kill, and --print-address=1 writes its
    // address to standard output.
    const char* const bus[] = {"dbus-daemon", "--session", "--nofork",
                               "--print-address=1", nullptr};
    bus_ = StartAndReadLine(bus, &g_bus_address);
    // Checked only after both starts, so each subprocess pointer is already set and TearDown stops
    // whatever did start.
    ASSERT_FALSE(display.empty());
    ASSERT_FALSE(g_bus_address.empty());

    g_setenv("DISPLAY", (":" + display).c_str(), TRUE);
    g_setenv("GDK_BACKEND", "x11", TRUE);
    g_setenv("NO_AT_BRIDGE", "1", TRUE);
    g_setenv("GSETTINGS_BACKEND", "memory", TRUE);
    g_setenv("DBUS_SESSION_BUS_ADDRESS", g_bus_address.c_str(), TRUE);
    // The same daemon also serves as the system bus, so code that looks up the system bus reaches
    // it.
    g_setenv("DBUS_SYSTEM_BUS_ADDRESS", g_bus_address.c_str(), TRUE);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  }

  void TearDown() override {
    Stop(&bus_);
    Stop(&xvfb_);
  }

 private:
  GSubprocess* xvfb_ = nullptr;
  GSubprocess* bus_ = nullptr;
};

// gtest takes ownership of the environment; registering it in a static initializer makes it run
// before any test.
[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new PrivateDesktop);

// Does nothing but stay scheduled; each firing makes a blocked iteration return.
gboolean WakeUp(gpointer) {
  return G_SOURCE_CONTINUE;
}

}  // namespace

const std::string& BusAddress() {
  return g_bus_address;
}

bool RunUntil(const std::function<bool()>& done, int timeout_ms) {
  // The deadline is in microseconds, and 1000LL keeps the product out of int range: 10000 ms gives
  // 10,000,000.
  const gint64 deadline = g_get_monotonic_time() + timeout_ms * 1000LL;
  // Wakes the blocking iteration now and then, so the deadline is seen.
  const guint tick = g_timeout_add(10, WakeUp, nullptr);
  bool ok = true;
  // The predicate is checked before the deadline, so one that already holds returns true without
  // iterating; a blocked iteration waits at most about one 10 ms tick.
  while (!done()) {
    if (g_get_monotonic_time() > deadline) {
      ok = false;
      break;
    }
    g_main_context_iteration(nullptr, TRUE);
  }
  g_source_remove(tick);
  return ok;
}

GDBusConnection* NewConnection() {
  g_autoptr(GError) error = nullptr;
  // A connection of its own rather than the shared bus singleton, so each fake service gets its
  // own unique name; the message-bus flag makes it register with the bus to get one.
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      g_bus_address.c_str(),
      static_cast<GDBusConnectionFlags>(
          G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  EXPECT_NE(connection, nullptr) << error->message;
  if (connection != nullptr) {
    // Keeps the test process alive when this connection closes or the bus goes away.
    g_dbus_connection_set_exit_on_close(connection, FALSE);
  }
  return connection;
}

CallResult::CallResult(CallResult&& other) noexcept
    : reply(other.reply), error(other.error) {
  other.reply = nullptr;
  other.error = nullptr;
}

CallResult::~CallResult() {
  g_clear_pointer(&reply, g_variant_unref);
  g_clear_error(&error);
}

std::string CallResult::ErrorName() const {
  if (error == nullptr) {
    return "";
  }
  g_autofree gchar* name = g_dbus_error_get_remote_error(error);
  return name != nullptr ? name : "";
}

std::string CallResult::ErrorMessage() const {
  if (error == nullptr) {
    return "";
  }
  // Works on a copy because stripping changes the error in place and this method is const;
  // stripping removes the remote error name prefix and leaves the peer's own message.
  g_autoptr(GError) copy = g_error_copy(error);
  g_dbus_error_strip_remote_error(copy);
  return copy->message;
}

namespace {

struct PendingCall {
  CallResult* out;
  bool done;
};

void OnCallDone(GObject* source, GAsyncResult* result, gpointer user_data) {
  PendingCall* pending = static_cast<PendingCall*>(user_data);
  pending->out->reply = g_dbus_connection_call_finish(
      G_DBUS_CONNECTION(source), result, &pending->out->error);
  pending->done = true;
}

}  // namespace

CallResult Call(GDBusConnection* connection,
                const char* destination,
                const char* path,
                const char* interface_name,
                const char* method,
                GVariant* parameters) {
  CallResult out;
  PendingCall pending{&out, false};
  g_dbus_connection_call(connection, destination, path, interface_name, method,
                         parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
                         nullptr, OnCallDone, &pending);
  // The reply is bounded by the call's own timeout.
  EXPECT_TRUE(RunUntil([&] { return pending.done; }, 10000));
  return out;
}

GVariant* GetProperty(GDBusConnection* connection,
                      const char* destination,
                      const char* path,
                      const char* interface_name,
                      const char* name) {
  CallResult r =
      Call(connection, destination, path, "org.freedesktop.DBus.Properties",
           "Get", g_variant_new("(ss)", interface_name, name));
  if (r.reply == nullptr) {
    ADD_FAILURE() << "reading " << name << ": " << r.error->message;
    return nullptr;
  }
  GVariant* value = nullptr;
  // Properties.Get answers with one variant in a tuple; "(v)" hands out a new reference to the
  // inner value, which the caller owns.
  g_variant_get(r.reply, "(v)", &value);
  return value;
}

// A round trip to `peer`: its reply arrives after anything `peer` sent this connection before,
// and, for the bus itself, after the bus handled this connection's earlier requests.
void Sync(GDBusConnection* connection, const char* peer) {
  CallResult r =
      Call(connection, peer, "/", "org.freedesktop.DBus.Peer", "Ping", nullptr);
  EXPECT_EQ(r.error, nullptr);
}

SignalRecorder::SignalRecorder(const char* interface_name)
    : connection_(NewConnection()) {
  subscription_ = g_dbus_connection_signal_subscribe(
      connection_, nullptr, interface_name, nullptr, nullptr, nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, OnSignal, this, nullptr);
  // The bus applies the match rule asynchronously; a round trip to it makes
  // sure the rule is in place before the test acts.
  Sync(connection_, "org.freedesktop.DBus");
}

SignalRecorder::~SignalRecorder() {
  // Unsubscribed first, so no signal is recorded into a list that is being cleared.
  g_dbus_connection_signal_unsubscribe(connection_, subscription_);
  Clear();
  g_dbus_connection_close_sync(connection_, nullptr, nullptr);
  g_object_unref(connection_);
}

void SignalRecorder::OnSignal(GDBusConnection* /*connection*/,
                              const gchar* sender,
                              const gchar* path,
                              const gchar* interface_name,
                              const gchar* member,
                              GVariant* parameters,
                              gpointer user_data) {
  auto* self = static_cast<SignalRecorder*>(user_data);
  if (strcmp(interface_name, "org.freedesktop.DBus") == 0) {
    return;  // the bus's own NameAcquired and the like
  }
  // The callback's parameters are borrowed, so each recorded one takes a reference that Clear
  // drops; a null sender is stored as empty.
  self->signals_.push_back(Signal{sender != nullptr ? sender : "", path,
                                  interface_name, member,
                                  g_variant_ref(parameters)});
}

// The pointers point into signals_ and go stale once another signal arrives or Clear runs.
std::vector<const Signal*> SignalRecorder::Of(const std::string& member) const {
  std::vector<const Signal*> out;
  for (const Signal& s : signals_) {
    if (s.member == member) {
      out.push_back(&s);
    }
  }
  return out;
}

void SignalRecorder::Clear() {
  for (Signal& s : signals_) {
    g_variant_unref(s.parameters);
  }
  signals_.clear();
}

LogCapture::LogCapture() {
  previous_ = g_log_set_default_handler(Handler, this);
  // g_log_set_default_handler returns the old handler but not its data, so the restore passes null
  // data.
  previous_data_ = nullptr;
}

LogCapture::~LogCapture() {
  g_log_set_default_handler(previous_, previous_data_);
}

void LogCapture::Handler(const gchar* domain,
                         GLogLevelFlags level,
                         const gchar* message,
                         gpointer user_data) {
  auto* self = static_cast<LogCapture*>(user_data);
  if (domain != nullptr) {
    return;  // a library's own chatter, not ours
  }
  // The level is masked so flag bits such as fatal or recursion do not keep it from equalling a
  // plain level in Count.
  self->entries_.push_back(
      Entry{static_cast<GLogLevelFlags>(level & G_LOG_LEVEL_MASK), message});
}

int LogCapture::Count(GLogLevelFlags level, const std::string& text) const {
  int n = 0;
  for (const Entry& e : entries_) {
    // Exact level, substring text: an empty `text` counts every entry at that level.
    if (e.level == level && e.message.find(text) != std::string::npos) {
      n++;
    }
  }
  return n;
}

}  // namespace desktop_testing
