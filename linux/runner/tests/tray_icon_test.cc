// The tray item and its menu on a private session bus, read and called the
// way tray hosts do, with a watcher of the test's own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "dart_side.h"
#include "private_desktop.h"
#include "tray_icon.h"
#include "tray_menu.h"
#include "tray_pixmap.h"

namespace {

using desktop_testing::Call;
using desktop_testing::CallResult;
using desktop_testing::GetProperty;
using desktop_testing::LogCapture;
using desktop_testing::RunUntil;
using desktop_testing::SignalRecorder;
using desktop_testing::Sync;
using fl_testing::HeadlessEngine;
using fl_testing::Reply;

constexpr char kChannel[] = "com.velmo.pro/tray";
constexpr char kItemPath[] = "/StatusNotifierItem";
constexpr char kItemInterface[] = "org.kde.StatusNotifierItem";
constexpr char kMenuPath[] = "/StatusNotifierItem/Menu";
constexpr char kMenuInterface[] = "com.canonical.dbusmenu";
constexpr char kWatcherName[] = "org.kde.StatusNotifierWatcher";
// Message-level lines the tray logs when a registration succeeds and when it loses the watcher;
// tests count them to follow its state.
constexpr char kRegistered[] =
    "tray_icon: StatusNotifierItem registered; close-to-hide enabled";
constexpr char kUnavailable[] =
    "tray_icon: StatusNotifierItem unavailable; close-to-quit";

// Prints with type annotations, so expected strings carry markers such as @a(iiay), uint32 and
// objectpath; a null value, as from a failed call, prints as "(null)" and still compares.
std::string Print(GVariant* value) {
  if (value == nullptr) {
    return "(null)";
  }
  g_autofree gchar* text = g_variant_print(value, TRUE);
  return text;
}

// A StatusNotifierWatcher on a connection of its own: accepts or rejects
// registrations, and vanishes when stopped.
class FakeWatcher {
 public:
  // kHold keeps each call unanswered in held_ until AcceptOldest, so a test decides when, and to
  // which set-up, an answer arrives.
  enum Answer { kAccept, kReject, kHold };

  explicit FakeWatcher(bool accept = true)
      : FakeWatcher(accept ? kAccept : kReject) {}

  explicit FakeWatcher(Answer answer) : answer_(answer) {
    // The object is registered before the name is owned, so a registration sent as soon as the
    // tray sees the name finds a handler; the wait makes the watcher visible before the
    // constructor returns.
    connection_ = desktop_testing::NewConnection();
    g_autoptr(GError) error = nullptr;
    info_ = g_dbus_node_info_new_for_xml(
        R"(<node><interface name="org.kde.StatusNotifierWatcher">
             <method name="RegisterStatusNotifierItem">
               <arg name="service" type="s" direction="in"/>
             </method></interface></node>)",
        &error);
    static const GDBusInterfaceVTable vtable = {
        MethodCall, nullptr, nullptr, {}};
    g_dbus_connection_register_object(connection_, "/StatusNotifierWatcher",
                                      info_->interfaces[0], &vtable, this,
                                      nullptr, &error);
    own_id_ = g_bus_own_name_on_connection(connection_, kWatcherName,
                                           G_BUS_NAME_OWNER_FLAGS_NONE,
                                           OnAcquired, nullptr, this, nullptr);
    EXPECT_TRUE(RunUntil([this] { return owned_; }));
  }

  ~FakeWatcher() { Stop(); }

  // Leaves the bus, as a restarting or exiting watcher does.
  void Stop() {
    if (connection_ == nullptr) {
      return;
    }
    // Giving up the name and closing the connection leave the watcher's name without an owner,
    // which the tray takes for the watcher leaving; a second call finds connection_ null and does
    // nothing.
    g_bus_unown_name(own_id_);
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_clear_object(&connection_);
    g_clear_pointer(&info_, g_dbus_node_info_unref);
  }

  const std::vector<std::string>& registered() const { return registered_; }

  // Accepts the oldest registration held back by kHold.
  void AcceptOldest() {
    ASSERT_FALSE(held_.empty());
    // Answers in arrival order; returning a value consumes the invocation, so it leaves held_ at
    // once.
    g_dbus_method_invocation_return_value(held_.front(), nullptr);
    held_.erase(held_.begin());
  }

  const char* unique_name() const {
    return g_dbus_connection_get_unique_name(connection_);
  }

 private:
  static void OnAcquired(GDBusConnection*, const gchar*, gpointer data) {
    static_cast<FakeWatcher*>(data)->owned_ = true;
  }

  static void MethodCall(GDBusConnection*,
                         const gchar*,
                         const gchar*,
                         const gchar*,
                         const gchar*,
                         GVariant* parameters,
                         GDBusMethodInvocation* invocation,
                         gpointer data) {
    auto* self = static_cast<FakeWatcher*>(data);
    const gchar* service = nullptr;
    g_variant_get(parameters, "(&s)", &service);
    // Every call is recorded, whatever the answer, so registered() counts attempts.
    self->registered_.push_back(service);
    if (self->answer_ == kHold) {
      self->held_.push_back(invocation);
    } else if (self->answer_ == kAccept) {
      g_dbus_method_invocation_return_value(invocation, nullptr);
    } else {
      // The tray's warning must carry this message, which RejectedRegistration checks.
      g_dbus_method_invocation_return_dbus_error(
          invocation, "org.kde.StatusNotifierWatcher.Error.Full",
          "no room in this tray");
    }
  }

  Answer answer_;
  std::vector<GDBusMethodInvocation*> held_;
  bool owned_ = false;
  GDBusConnection* connection_ = nullptr;
  GDBusNodeInfo* info_ = nullptr;
  guint own_id_ = 0;
  std::vector<std::string> registered_;
};

class TrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // The weak pointer nulls window_ when the window is destroyed, so tests can wait for window_
    // == nullptr and TearDown does not destroy it twice; destroyed_ counts destroy signals.
    g_object_add_weak_pointer(G_OBJECT(window_),
                              reinterpret_cast<gpointer*>(&window_));
    g_signal_connect_swapped(window_, "destroy", G_CALLBACK(CountDestroy),
                             &destroyed_);
    // client_ plays the tray host, on a connection apart from the session connection the tray
    // uses.
    client_ = desktop_testing::NewConnection();
    // The item's expected bus name, e.g. org.kde.StatusNotifierItem-4242-1 for process 4242; every
    // test in the process expects the same suffix, even after a shutdown and a new registration.
    item_name_ =
        "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
  }

  void TearDown() override {
    // Shutdown runs before the window is destroyed, and the text direction is process-wide, so the
    // RTL set by MenuLayoutAndProperties must not outlive its test.
    tray_icon_shutdown();
    gtk_widget_set_default_direction(GTK_TEXT_DIR_LTR);
    if (window_ != nullptr) {
      gtk_widget_destroy(window_);
    }
    g_dbus_connection_close_sync(client_, nullptr, nullptr);
    g_object_unref(client_);
  }

  static void CountDestroy(int* count) { (*count)++; }

  // Registers the tray and waits until its bus name is owned.
  void Register() {
    tray_icon_register(host_.messenger(), GTK_WINDOW(window_), "com.velmo.pro");
    ASSERT_TRUE(RunUntil([this] { return HasOwner(item_name_); }));
  }

  // Asks the bus daemon; a failed call counts as no owner.
  bool HasOwner(const std::string& name) {
    CallResult r = Call(client_, "org.freedesktop.DBus",
                        "/org/freedesktop/DBus", "org.freedesktop.DBus",
                        "NameHasOwner", g_variant_new("(s)", name.c_str()));
    gboolean has = FALSE;
    if (r.reply != nullptr) {
      g_variant_get(r.reply, "(b)", &has);
    }
    return has;
  }

  // Reads through client_ by the item's well-known name, as a host would, and returns the printed
  // value.
  std::string ItemProperty(const char* name) {
    g_autoptr(GVariant) value = GetProperty(client_, item_name_.c_str(),
                                            kItemPath, kItemInterface, name);
    return Print(value);
  }

  std::string MenuProperty(const char* name) {
    g_autoptr(GVariant) value = GetProperty(client_, item_name_.c_str(),
                                            kMenuPath, kMenuInterface, name);
    return Print(value);
  }

  CallResult Item(const char* method, GVariant* parameters) {
    return Call(client_, item_name_.c_str(), kItemPath, kItemInterface, method,
                parameters);
  }

  CallResult Menu(const char* method, GVariant* parameters) {
    return Call(client_, item_name_.c_str(), kMenuPath, kMenuInterface, method,
                parameters);
  }

  static GVariant* Click(gint32 id) {
    // A dbusmenu event: item id, event name, int32 0 as data and timestamp 0.
    return g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0);
  }

  // Availability values sent to Dart so far.
  std::vector<bool> AvailabilityCalls() {
    // Only onAvailabilityChanged on the tray channel, in the order sent; each carries a bool.
    std::vector<bool> out;
    for (const auto& call : host_.dart().invocations()) {
      if (call.channel == kChannel && call.method == "onAvailabilityChanged") {
        out.push_back(fl_value_get_bool(call.args.get()));
      }
    }
    return out;
  }

  HeadlessEngine host_;
  GtkWidget* window_ = nullptr;
  int destroyed_ = 0;
  GDBusConnection* client_ = nullptr;
  std::string item_name_;
};

TEST_F(TrayTest, AvailabilityFollowsTheWatcher) {
  LogCapture log;
  Register();                         // no watcher yet
  EXPECT_TRUE(HasOwner(item_name_));  // the name carries our process id
  // Owning the name is not enough: with no watcher the tray reports itself unavailable.
  Reply r = host_.dart().Call(kChannel, "isAvailable");
  ASSERT_EQ(r.kind, Reply::Kind::kSuccess);
  EXPECT_FALSE(fl_value_get_bool(r.value.get()));

  {
    FakeWatcher watcher;
    // The watcher appears after the tray, and the tray then registers its item name with it on its
    // own.
    ASSERT_TRUE(RunUntil([] { return tray_icon_is_available(); }));
    EXPECT_EQ(watcher.registered(), std::vector<std::string>{item_name_});
    r = host_.dart().Call(kChannel, "isAvailable");
    EXPECT_TRUE(fl_value_get_bool(r.value.get()));
  }  // the watcher restarts: gone ...
  ASSERT_TRUE(RunUntil([] { return !tray_icon_is_available(); }));
  FakeWatcher restarted;  // ... and back
  ASSERT_TRUE(RunUntil([] { return tray_icon_is_available(); }));
  EXPECT_EQ(restarted.registered(), std::vector<std::string>{item_name_});

  fl_testing::DartSide::Drain();
  // No call for the first unavailable state, only for changes: up, down with the watcher, up again
  // with the restart. Two registered lines, one unavailable line and nothing else in the log.
  EXPECT_EQ(AvailabilityCalls(), (std::vector<bool>{true, false, true}));
  EXPECT_EQ(log.Count(G_LOG_LEVEL_MESSAGE, kRegistered), 2);
  EXPECT_EQ(log.Count(G_LOG_LEVEL_MESSAGE, kUnavailable), 1);
  EXPECT_EQ(log.entries().size(), 3u);

  // Shutdown is quiet and gives everything back.
  tray_icon_shutdown();
  fl_testing::DartSide::Drain();
  EXPECT_FALSE(tray_icon_is_available());
  EXPECT_EQ(AvailabilityCalls().size(), 3u);
  EXPECT_EQ(log.entries().size(), 3u);
  EXPECT_TRUE(RunUntil([this] { return !HasOwner(item_name_); }));
  // With its handler gone the channel answers as it does for an unknown method.
  EXPECT_EQ(host_.dart().Call(kChannel, "isAvailable").kind,
            Reply::Kind::kNotImplemented);
}

TEST_F(TrayTest, RejectedRegistration) {
  LogCapture log;
  FakeWatcher watcher(/*accept=*/false);
  Register();
  // The watcher saw the attempt; the tray then logs the failure with the watcher's own message.
  ASSERT_TRUE(RunUntil([&] { return !watcher.registered().empty(); }));
  ASSERT_TRUE(RunUntil([&] {
    return log.Count(G_LOG_LEVEL_WARNING,
                     "tray_icon: RegisterStatusNotifierItem failed: ") == 1;
  }));
  EXPECT_EQ(log.Count(G_LOG_LEVEL_WARNING, "no room in this tray"), 1);
  fl_testing::DartSide::Drain();
  EXPECT_FALSE(tray_icon_is_available());
  // Never available, so there is no change to report, and neither the registered nor the
  // unavailable message appears.
  EXPECT_TRUE(AvailabilityCalls().empty());
  EXPECT_EQ(log.Count(G_LOG_LEVEL_MESSAGE, "tray_icon:"), 0);
}

// Answers that arrive after shutdown belong to a set-up that is gone: the
// bus lookup and the registration call were cancelled with it, so the
// next set-up is not taken for registered before its own call is answered.
TEST_F(TrayTest, ShutdownCancelsWhatIsUnderWay) {
  // Connected already, as GApplication leaves it in the real process: a
  // lookup cancelled halfway through connecting would fail the next one.
  g_autoptr(GDBusConnection) session =
      g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  LogCapture log;
  // Holds every registration so the answers can be given after the shutdowns.
  FakeWatcher watcher(FakeWatcher::kHold);
  tray_icon_register(host_.messenger(), GTK_WINDOW(window_), "com.velmo.pro");
  tray_icon_shutdown();  // the bus lookup has not completed yet
  // This set-up sends the first registration the watcher sees, which the next shutdown leaves
  // unanswered.
  Register();
  ASSERT_TRUE(RunUntil([&] { return watcher.registered().size() == 1; }));
  tray_icon_shutdown();
  Register();
  ASSERT_TRUE(RunUntil([&] { return watcher.registered().size() == 2; }));

  watcher.AcceptOldest();  // the answer to the set-up before the shutdown
  // The ping goes over the shared session connection the tray uses, so its reply comes after the
  // stale answer has reached the tray; that answer then changes nothing, with no availability, no
  // call to Dart and no log line.
  Sync(session, watcher.unique_name());
  fl_testing::DartSide::Drain();
  EXPECT_FALSE(tray_icon_is_available());
  EXPECT_TRUE(AvailabilityCalls().empty());
  EXPECT_TRUE(log.entries().empty());

  watcher.AcceptOldest();
  ASSERT_TRUE(RunUntil([] { return tray_icon_is_available(); }));
  EXPECT_EQ(watcher.registered().size(), 2u);  // the first set-up sent none
}

TEST_F(TrayTest, ItemPropertiesAsAHostReadsThem) {
  Register();
  // Before any pixbuf is set the item has no icon pixmap; ToolTip is (icon name, pixmaps, title,
  // text), with the title in the third field.
  const struct {
    const char* name;
    const char* value;
  } kCases[] = {
      {"Category", "'Communications'"},
      {"Id", "'com.velmo.pro'"},
      {"Title", "'Velmo Messenger'"},
      {"Status", "'Active'"},
      {"WindowId", "0"},
      {"IconName", "''"},  // no theme has the application's icon here
      {"IconPixmap", "@a(iiay) []"},
      {"OverlayIconName", "''"},
      {"AttentionIconName", "''"},
      {"ToolTip", "('', @a(iiay) [], 'Velmo Messenger', '')"},
      {"ItemIsMenu", "false"},
      {"Menu", "objectpath '/StatusNotifierItem/Menu'"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ItemProperty(c.name), c.value);
  }

  // The tray image as hosts receive it: ARGB, opaque without alpha.
  for (bool alpha : {false, true}) {
    SCOPED_TRACE(alpha ? "RGBA" : "RGB");
    // A 64 x 32 image filled with 0x11223344, which gdk_pixbuf_fill takes as red 0x11, green 0x22,
    // blue 0x33 and alpha 0x44; an RGB image drops the alpha.
    g_autoptr(GdkPixbuf) image =
        gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha, 8, 64, 32);
    gdk_pixbuf_fill(image, 0x11223344);
    // The new image shows in IconPixmap at the next read, with no new registration.
    tray_pixmap_set_pixbuf(image);
    g_autoptr(GVariant) pixmap = GetProperty(
        client_, item_name_.c_str(), kItemPath, kItemInterface, "IconPixmap");
    ASSERT_EQ(g_variant_n_children(pixmap), 1u);
    gint32 width = 0;
    gint32 height = 0;
    g_autoptr(GVariant) bytes = nullptr;
    g_variant_get_child(pixmap, 0, "(ii@ay)", &width, &height, &bytes);
    EXPECT_EQ(width, 64);
    EXPECT_EQ(height, 32);
    gsize len = 0;
    const guint8* data =
        static_cast<const guint8*>(g_variant_get_fixed_array(bytes, &len, 1));
    // One image of 64 * 32 pixels at four bytes each: 8192 bytes.
    ASSERT_EQ(len, 8192u);
    // Each pixel leaves as alpha, red, green, blue; with no alpha channel the alpha byte is 0xff.
    const guint8 first_alpha = alpha ? 0x44 : 0xff;
    EXPECT_EQ(std::vector<guint8>(data, data + 4),
              (std::vector<guint8>{first_alpha, 0x11, 0x22, 0x33}));
  }
}

TEST(TrayPixmapTest, ArgbRowsArePackedAndOpaqueWithoutAlpha) {
  g_autoptr(GVariant) none =
      g_variant_ref_sink(tray_pixmap_from_pixbuf(nullptr));
  EXPECT_EQ(Print(none), "@a(iiay) []");

  // Three pixels a row: RGB rows are padded to four-byte strides, which
  // the packed output must not carry over.
  for (bool alpha : {false, true}) {
    SCOPED_TRACE(alpha ? "RGBA" : "RGB");
    g_autoptr(GdkPixbuf) image =
        gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha, 8, 3, 2);
    const int channels = alpha ? 4 : 3;
    guint8* pixels = gdk_pixbuf_get_pixels(image);
    // Rows are addressed by the pixbuf's own rowstride, so the padding bytes at the end of a row
    // are never written.
    const int stride = gdk_pixbuf_get_rowstride(image);
    for (int row = 0; row < 2; row++) {
      for (int column = 0; column < 3; column++) {
        guint8* p = pixels + row * stride + column * channels;
        // Pixel index row * 3 + column sets the base: row 1, column 2 is pixel 5, base 50,
        // channels 51, 52, 53 and, with alpha, 54.
        const guint8 base = static_cast<guint8>(10 * (row * 3 + column));
        for (int ch = 0; ch < channels; ch++) {
          p[ch] = static_cast<guint8>(base + ch + 1);
        }
      }
    }
    g_autoptr(GVariant) pixmap =
        g_variant_ref_sink(tray_pixmap_from_pixbuf(image));
    ASSERT_EQ(g_variant_n_children(pixmap), 1u);
    g_autoptr(GVariant) bytes = nullptr;
    gint32 width = 0;
    gint32 height = 0;
    g_variant_get_child(pixmap, 0, "(ii@ay)", &width, &height, &bytes);
    EXPECT_EQ(width, 3);
    EXPECT_EQ(height, 2);
    gsize len = 0;
    const guint8* out =
        static_cast<const guint8*>(g_variant_get_fixed_array(bytes, &len, 1));
    // Packed: 3 * 2 pixels at four bytes make 24, whatever the input stride.
    ASSERT_EQ(len, 3u * 2 * 4);
    for (int i = 0; i < 6; i++) {
      const guint8 base = static_cast<guint8>(10 * i);
      const guint8* px = out + i * 4;
      // Alpha moves to the front: pixel 5 with alpha comes out as 54, 51, 52, 53, and without
      // alpha as 255, 51, 52, 53.
      EXPECT_EQ(px[0], alpha ? base + 4 : 255) << "pixel " << i;
      EXPECT_EQ(px[1], base + 1) << "pixel " << i;
      EXPECT_EQ(px[2], base + 2) << "pixel " << i;
      EXPECT_EQ(px[3], base + 3) << "pixel " << i;
    }
  }
}

TEST_F(TrayTest, TitleFollowsTheCount) {
  Register();
  const struct {
    gint64 count;
    const char* title;
  } kCases[] = {
      {1, "Velmo Messenger \u2014 1 unread"},
      {12000, "Velmo Messenger \u2014 9999 unread"},
      {0, "Velmo Messenger"},
      {-3, "Velmo Messenger"},
      {42, "Velmo Messenger \u2014 42 unread"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.count);
    tray_icon_set_unread_count(c.count);
    const std::string quoted = std::string("'") + c.title + "'";
    EXPECT_EQ(ItemProperty("Title"), quoted);
    EXPECT_EQ(ItemProperty("ToolTip"), "('', @a(iiay) [], " + quoted + ", '')");
    // Item 4, the menu's disabled header, carries the same text as the title and the tooltip.
    CallResult r = Menu("GetProperty", g_variant_new("(is)", 4, "label"));
    EXPECT_EQ(Print(r.reply), "(<" + quoted + ">,)");
  }
}

TEST_F(TrayTest, CountChangesAreAnnouncedOnceAndOnlyWhenAvailable) {
  // nullptr subscribes to every interface, so any signal the tray sends is recorded.
  SignalRecorder signals(nullptr);
  Register();
  // Unavailable: stored, not announced.
  tray_icon_set_unread_count(5);
  // A ping to the item's name: its reply reaches the recorder's connection after any signal the
  // tray sent before, so an empty list means none was sent.
  Sync(signals.connection(), item_name_.c_str());
  EXPECT_TRUE(signals.signals().empty());
  EXPECT_EQ(ItemProperty("Title"), "'Velmo Messenger \u2014 5 unread'");

  FakeWatcher watcher;
  ASSERT_TRUE(RunUntil([] { return tray_icon_is_available(); }));
  tray_icon_set_unread_count(3);
  // The second identical count announces nothing: exactly one set of three signals follows.
  tray_icon_set_unread_count(3);
  Sync(signals.connection(), item_name_.c_str());
  std::vector<std::string> members;
  for (const auto& s : signals.signals()) {
    members.push_back(s.member);
    // Every signal comes from one and the same connection, the tray's.
    EXPECT_EQ(s.sender, signals.signals()[0].sender);
  }
  EXPECT_EQ(members, (std::vector<std::string>{"NewTitle", "NewToolTip",
                                               "ItemsPropertiesUpdated"}));
  ASSERT_EQ(signals.signals().size(), 3u);
  EXPECT_EQ(signals.signals()[0].path, kItemPath);
  EXPECT_EQ(signals.signals()[0].interface_name, kItemInterface);
  EXPECT_EQ(Print(signals.signals()[0].parameters), "()");
  EXPECT_EQ(signals.signals()[2].path, kMenuPath);
  // ItemsPropertiesUpdated carries item 4's new properties and an empty list of removed ones.
  EXPECT_EQ(Print(signals.signals()[2].parameters),
            "([(4, {'label': <'Velmo Messenger \u2014 3 unread'>, "
            "'enabled': <false>, 'visible': <true>})], @a(ias) [])");
}

TEST_F(TrayTest, ActivationAndRevealBringTheWindowBack) {
  Register();
  // Both activations show a hidden window and answer with an empty tuple.
  for (const char* method : {"Activate", "SecondaryActivate"}) {
    SCOPED_TRACE(method);
    gtk_widget_hide(window_);
    CallResult r = Item(method, g_variant_new("(ii)", 10, 20));
    EXPECT_EQ(Print(r.reply), "()");
    EXPECT_TRUE(gtk_widget_get_visible(window_));
  }

  // The context menu and scrolling are the host's business.
  gtk_widget_hide(window_);
  EXPECT_EQ(Print(Item("ContextMenu", g_variant_new("(ii)", 1, 2)).reply),
            "()");
  EXPECT_EQ(Print(Item("Scroll", g_variant_new("(is)", 120, "vertical")).reply),
            "()");
  EXPECT_FALSE(gtk_widget_get_visible(window_));

  Reply r = host_.dart().Call(kChannel, "reveal");
  ASSERT_EQ(r.kind, Reply::Kind::kSuccess);
  EXPECT_EQ(fl_value_get_type(r.value.get()), FL_VALUE_TYPE_NULL);
  EXPECT_TRUE(gtk_widget_get_visible(window_));
  // reveal shows the window and answers null; hide is not among the channel's methods.
  EXPECT_EQ(host_.dart().Call(kChannel, "hide").kind,
            Reply::Kind::kNotImplemented);

  // Once the window is gone activation finds nothing to show.
  gtk_widget_destroy(window_);
  // window_ was nulled by the weak pointer, yet both the D-Bus activation and Dart's reveal still
  // succeed.
  EXPECT_EQ(Print(Item("Activate", g_variant_new("(ii)", 0, 0)).reply), "()");
  EXPECT_EQ(host_.dart().Call(kChannel, "reveal").kind, Reply::Kind::kSuccess);
}

TEST_F(TrayTest, MenuLayoutAndProperties) {
  Register();
  tray_icon_set_unread_count(3);
  // label_only and some_ids feed the cases below; 42 is an id that is not in the menu.
  const gchar* const label_only[] = {"label", nullptr};
  const gint32 some_ids[] = {42, 1};
  // Full layout: root 0 shows its children as a submenu, in the order 4 (the disabled header), 5
  // (separator), 1 Show, 2 (separator), 3 Quit, and the leading uint32 1 is the layout revision.
  // An unknown id such as 42 gets only enabled and visible, and an empty id list returns every
  // item, the root first.
  const struct {
    const char* method;
    GVariant* parameters;
    const char* reply;
  } kCases[] = {
      {"GetLayout",
       g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)),
       "(uint32 1, (0, {'children-display': <'submenu'>}, "
       "[<(4, {'label': <'Velmo Messenger \u2014 3 unread'>, 'enabled': "
       "<false>, 'visible': <true>}, @av [])>, "
       "<(5, {'type': <'separator'>, 'enabled': <true>, 'visible': <true>}, "
       "@av [])>, "
       "<(1, {'label': <'Show Velmo'>, 'enabled': <true>, 'visible': "
       "<true>}, @av [])>, "
       "<(2, {'type': <'separator'>, 'enabled': <true>, 'visible': <true>}, "
       "@av [])>, "
       "<(3, {'label': <'Quit Velmo'>, 'enabled': <true>, 'visible': "
       "<true>}, @av [])>]))"},
      // Depth and property names do not narrow the answer.
      {"GetLayout", g_variant_new("(ii^as)", 3, 0, label_only),
       "(uint32 1, (3, {'label': <'Quit Velmo'>, 'enabled': <true>, "
       "'visible': <true>}, @av []))"},
      {"GetLayout",
       g_variant_new("(ii@as)", 42, 1, g_variant_new_strv(nullptr, 0)),
       "(uint32 1, (42, {'enabled': <true>, 'visible': <true>}, @av []))"},
      {"GetGroupProperties",
       g_variant_new("(@ai@as)",
                     g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                     g_variant_new_strv(nullptr, 0)),
       "([(0, {'children-display': <'submenu'>}), "
       "(4, {'label': <'Velmo Messenger \u2014 3 unread'>, 'enabled': "
       "<false>, 'visible': <true>}), "
       "(5, {'type': <'separator'>, 'enabled': <true>, 'visible': <true>}), "
       "(1, {'label': <'Show Velmo'>, 'enabled': <true>, 'visible': <true>}), "
       "(2, {'type': <'separator'>, 'enabled': <true>, 'visible': <true>}), "
       "(3, {'label': <'Quit Velmo'>, 'enabled': <true>, 'visible': "
       "<true>})],)"},
      {"GetGroupProperties",
       g_variant_new("(@ai@as)",
                     g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, some_ids,
                                               2, sizeof(gint32)),
                     g_variant_new_strv(nullptr, 0)),
       "([(42, {'enabled': <true>, 'visible': <true>}), "
       "(1, {'label': <'Show Velmo'>, 'enabled': <true>, 'visible': "
       "<true>})],)"},
      {"GetProperty", g_variant_new("(is)", 4, "enabled"), "(<false>,)"},
      {"GetProperty", g_variant_new("(is)", 2, "type"), "(<'separator'>,)"},
      {"AboutToShow", g_variant_new("(i)", 0), "(false,)"},
      {"AboutToShowGroup",
       g_variant_new("(@ai)",
                     g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)),
       "(@ai [], @ai [])"},
  };
  // Each case's parameters are floating and taken by the call; a failed call prints "(null)" with
  // the error message next to it.
  for (const auto& c : kCases) {
    CallResult r = Menu(c.method, c.parameters);
    SCOPED_TRACE(c.method);
    EXPECT_EQ(Print(r.reply), c.reply) << r.ErrorMessage();
  }

  // Item 0 has no label, so GetProperty fails with InvalidArgs; ErrorMessage strips the remote
  // prefix and leaves the tray's own text.
  CallResult missing = Menu("GetProperty", g_variant_new("(is)", 0, "label"));
  EXPECT_EQ(missing.ErrorName(), "org.freedesktop.DBus.Error.InvalidArgs");
  EXPECT_EQ(missing.ErrorMessage(), "no property label on item 0");

  // Undeclared methods never pass the D-Bus layer; the handler still has
  // its own answer for any it does not know.
  g_autoptr(GError) error = nullptr;
  g_autoptr(GVariant) none =
      tray_menu_handle_call("Frobnicate", g_variant_new("()"), &error);
  EXPECT_EQ(none, nullptr);
  ASSERT_NE(error, nullptr);
  EXPECT_TRUE(
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD));
  EXPECT_STREQ(error->message, "unsupported dbusmenu method Frobnicate");

  EXPECT_EQ(MenuProperty("Version"), "uint32 3");
  EXPECT_EQ(MenuProperty("Status"), "'normal'");
  EXPECT_EQ(MenuProperty("IconThemePath"), "@as []");
  EXPECT_EQ(MenuProperty("TextDirection"), "'ltr'");
  // TextDirection follows GTK's default direction at each read, so the change shows without a new
  // registration; TearDown sets it back to LTR.
  gtk_widget_set_default_direction(GTK_TEXT_DIR_RTL);
  EXPECT_EQ(MenuProperty("TextDirection"), "'rtl'");
}

TEST_F(TrayTest, MenuClicksThroughEventAndEventGroup) {
  Register();
  // "Show Velmo", alone and in a group.
  gtk_widget_hide(window_);
  // Item 1, Show Velmo, shows the hidden window, and Event answers with an empty tuple.
  EXPECT_EQ(Print(Menu("Event", Click(1)).reply), "()");
  EXPECT_TRUE(gtk_widget_get_visible(window_));
  gtk_widget_hide(window_);
  GVariantBuilder group;
  g_variant_builder_init(&group, G_VARIANT_TYPE("a(isvu)"));
  g_variant_builder_add_value(&group, Click(1));
  // EventGroup answers with an empty list of ids it could not find.
  EXPECT_EQ(Print(Menu("EventGroup", g_variant_new("(a(isvu))", &group)).reply),
            "(@ai [],)");
  EXPECT_TRUE(gtk_widget_get_visible(window_));

  // Events other than clicks, and clicks on other items, do nothing.
  gtk_widget_hide(window_);
  EXPECT_EQ(Print(Menu("Event", g_variant_new("(isvu)", 3, "hovered",
                                              g_variant_new_int32(0), 0))
                      .reply),
            "()");
  // Item 4 is the header, so a click on it does nothing.
  EXPECT_EQ(Print(Menu("Event", Click(4)).reply), "()");
  // Runs pending channel traffic first, so a deferred show would already have happened.
  fl_testing::DartSide::Drain();
  EXPECT_FALSE(gtk_widget_get_visible(window_));
  EXPECT_EQ(destroyed_, 0);

  // The quit click is answered while the window still stands; the window
  // goes afterwards, once, however many clicks there were.
  g_autoptr(GError) error = nullptr;
  g_autoptr(GVariant) reply = tray_menu_handle_call("Event", Click(3), &error);
  EXPECT_EQ(error, nullptr);
  // The handler has answered, yet the window still stands: its destruction comes later, from the
  // main loop.
  EXPECT_NE(window_, nullptr);
  g_variant_builder_init(&group, G_VARIANT_TYPE("a(isvu)"));
  g_variant_builder_add_value(&group, Click(3));
  g_variant_builder_add_value(&group, Click(3));
  EXPECT_EQ(Print(Menu("EventGroup", g_variant_new("(a(isvu))", &group)).reply),
            "(@ai [],)");
  // Three quit clicks in all, one window destruction: destroyed_ ends at 1.
  EXPECT_TRUE(RunUntil([this] { return window_ == nullptr; }));
  fl_testing::DartSide::Drain();
  EXPECT_EQ(destroyed_, 1);
  // With the window gone a further quit click still answers normally.
  EXPECT_EQ(Print(Menu("Event", Click(3)).reply), "()");
}

TEST_F(TrayTest, QuitThroughEventGroupAlone) {
  Register();
  GVariantBuilder group;
  g_variant_builder_init(&group, G_VARIANT_TYPE("a(isvu)"));
  g_variant_builder_add_value(&group, Click(3));
  EXPECT_EQ(Print(Menu("EventGroup", g_variant_new("(a(isvu))", &group)).reply),
            "(@ai [],)");
  // A quit click arriving only through EventGroup closes the window as well.
  EXPECT_TRUE(RunUntil([this] { return window_ == nullptr; }));
  EXPECT_EQ(destroyed_, 1);
}

// Another object already holds the item's or the menu's interface at its
// path on the session connection the tray uses: the set-up stops there,
// with one warning, and the item never takes its bus name.
TEST_F(TrayTest, AnObjectThatCannotBeExportedStopsTheSetUp) {
  // The shared session connection the tray exports on, so an object registered here holds the path
  // first.
  g_autoptr(GDBusConnection) session =
      g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  FakeWatcher watcher;
  for (const char* taken : {kItemInterface, kMenuInterface}) {
    SCOPED_TRACE(taken);
    const bool item = g_strcmp0(taken, kItemInterface) == 0;
    g_autofree gchar* xml =
        g_strdup_printf("<node><interface name=\"%s\"/></node>", taken);
    g_autoptr(GDBusNodeInfo) info = g_dbus_node_info_new_for_xml(xml, nullptr);
    // An interface with no handlers is enough to hold the path.
    static const GDBusInterfaceVTable kNothing = {};
    const guint squatter = g_dbus_connection_register_object(
        session, item ? kItemPath : kMenuPath, info->interfaces[0], &kNothing,
        nullptr, nullptr, nullptr);
    ASSERT_NE(squatter, 0u);

    // A new capture for each round, so each round's counts start at zero.
    LogCapture log;
    g_autofree gchar* warning =
        g_strdup_printf("tray_icon: could not export %s: ", taken);
    tray_icon_register(host_.messenger(), GTK_WINDOW(window_), "com.velmo.pro");
    ASSERT_TRUE(
        RunUntil([&] { return log.Count(G_LOG_LEVEL_WARNING, warning) == 1; }));
    // A round trip to the tray's connection before checking that the item's name stayed unowned.
    Sync(client_, g_dbus_connection_get_unique_name(session));
    EXPECT_FALSE(HasOwner(item_name_));
    EXPECT_FALSE(tray_icon_is_available());
    // The export warning is the only log line: no registered or unavailable message.
    EXPECT_EQ(log.entries().size(), 1u);
    if (!item) {
      // The menu's failure leaves the item exported until shutdown.
      g_autoptr(GVariant) category =
          GetProperty(client_, g_dbus_connection_get_unique_name(session),
                      kItemPath, kItemInterface, "Category");
      EXPECT_EQ(Print(category), "'Communications'");
    }

    tray_icon_shutdown();
    // The squatter goes after the shutdown, so the next round starts with free paths.
    g_dbus_connection_unregister_object(session, squatter);
  }
}

TEST_F(TrayTest, NothingHappensWithoutAWindowOrMessenger) {
  // Each call lacks one of messenger, window or id; none sets up the channel or takes a name.
  tray_icon_register(nullptr, GTK_WINDOW(window_), "com.velmo.pro");
  tray_icon_register(host_.messenger(), nullptr, "com.velmo.pro");
  tray_icon_register(host_.messenger(), GTK_WINDOW(window_), nullptr);
  EXPECT_EQ(host_.dart().Call(kChannel, "isAvailable").kind,
            Reply::Kind::kNotImplemented);
  EXPECT_FALSE(HasOwner(item_name_));
}

}  // namespace
