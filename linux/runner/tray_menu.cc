#include "tray_menu.h"

#include <gtk/gtk.h>

#include <cstring>

#include "dbus_object.h"
#include "tray_icon_private.h"

namespace {

constexpr char kMenuPath[] = "/StatusNotifierItem/Menu";
constexpr char kMenuInterface[] = "com.canonical.dbusmenu";
constexpr char kShowLabel[] = "Show Velmo";
constexpr char kQuitLabel[] = "Quit Velmo";
constexpr guint32 kLayoutRevision = 1;
constexpr guint32 kMenuVersion = 3;

// Menu item ids, and the root's children in display order.
constexpr gint32 kRootId = 0;
constexpr gint32 kShowId = 1;
constexpr gint32 kQuitSeparatorId = 2;
constexpr gint32 kQuitId = 3;
constexpr gint32 kTitleId = 4;
constexpr gint32 kTitleSeparatorId = 5;
constexpr gint32 kRootChildren[] = {kTitleId, kTitleSeparatorId, kShowId,
                                    kQuitSeparatorId, kQuitId};
// What "GetGroupProperties" lists when asked for no particular ids.
constexpr gint32 kAllItems[] = {kRootId, kTitleId,         kTitleSeparatorId,
                                kShowId, kQuitSeparatorId, kQuitId};

constexpr char kIntrospectionXml[] = R"xml(<node>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/>
      <arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/>
      <arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/>
      <arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/>
      <arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/>
      <arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/>
      <arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updatesNeeded" type="ai" direction="out"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg name="updatedProps" type="a(ia{sv})"/>
      <arg name="removedProps" type="a(ias)"/>
    </signal>
    <signal name="LayoutUpdated">
      <arg name="revision" type="u"/>
      <arg name="parent" type="i"/>
    </signal>
    <signal name="ItemActivationRequested">
      <arg name="id" type="i"/>
      <arg name="timestamp" type="u"/>
    </signal>
  </interface>
</node>)xml";

DBusObject g_menu = {};

GVariant* MenuItemProperties(gint32 id) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  if (id == kRootId) {
    g_variant_builder_add(&builder, "{sv}", "children-display",
                          g_variant_new_string("submenu"));
    return g_variant_builder_end(&builder);
  }
  bool enabled = true;
  switch (id) {
    case kShowId:
      g_variant_builder_add(&builder, "{sv}", "label",
                            g_variant_new_string(kShowLabel));
      break;
    case kQuitId:
      g_variant_builder_add(&builder, "{sv}", "label",
                            g_variant_new_string(kQuitLabel));
      break;
    case kTitleId: {
      g_autofree gchar* title = tray_icon_title();
      g_variant_builder_add(&builder, "{sv}", "label",
                            g_variant_new_string(title));
      enabled = false;  // the title line is not clickable
      break;
    }
    case kQuitSeparatorId:
    case kTitleSeparatorId:
      g_variant_builder_add(&builder, "{sv}", "type",
                            g_variant_new_string("separator"));
      break;
    default: break;
  }
  g_variant_builder_add(&builder, "{sv}", "enabled",
                        g_variant_new_boolean(enabled));
  g_variant_builder_add(&builder, "{sv}", "visible",
                        g_variant_new_boolean(TRUE));
  return g_variant_builder_end(&builder);
}

GVariant* MenuItemLayout(gint32 id) {
  GVariantBuilder children;
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  if (id == kRootId) {
    for (gint32 child : kRootChildren) {
      g_variant_builder_add(&children, "v", MenuItemLayout(child));
    }
  }
  return g_variant_new("(i@a{sv}av)", id, MenuItemProperties(id), &children);
}

// Acts on one menu event, as "Event" and each entry of "EventGroup" do.
void MenuEvent(gint32 id, const gchar* event_id) {
  if (strcmp(event_id, "clicked") != 0) {
    return;
  }
  if (id == kShowId) {
    tray_icon_reveal_window();
  } else if (id == kQuitId) {
    tray_icon_quit();
  }
}

GVariant* EmptyIntArray() {
  return g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0);
}

// Called for every method call on the menu object.
void MenuMethodCall(GDBusConnection* /*connection*/,
                    const gchar* /*sender*/,
                    const gchar* /*object_path*/,
                    const gchar* /*interface_name*/,
                    const gchar* method_name,
                    GVariant* parameters,
                    GDBusMethodInvocation* invocation,
                    gpointer /*user_data*/) {
  GError* error = nullptr;
  GVariant* reply = tray_menu_handle_call(method_name, parameters, &error);
  if (error != nullptr) {
    g_dbus_method_invocation_take_error(invocation, error);
    return;
  }
  g_dbus_method_invocation_return_value(invocation, reply);
}

// Called for every property read on the menu object.
GVariant* MenuGetProperty(GDBusConnection* /*connection*/,
                          const gchar* /*sender*/,
                          const gchar* /*object_path*/,
                          const gchar* /*interface_name*/,
                          const gchar* property_name,
                          GError** error,
                          gpointer /*user_data*/) {
  if (strcmp(property_name, "Version") == 0) {
    return g_variant_new_uint32(kMenuVersion);
  }
  if (strcmp(property_name, "TextDirection") == 0) {
    return g_variant_new_string(
        gtk_widget_get_default_direction() == GTK_TEXT_DIR_RTL ? "rtl" : "ltr");
  }
  if (strcmp(property_name, "Status") == 0) {
    return g_variant_new_string("normal");
  }
  if (strcmp(property_name, "IconThemePath") == 0) {
    return g_variant_new_strv(nullptr, 0);
  }
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "no property %s",
              property_name);
  return nullptr;
}

const GDBusInterfaceVTable kMenuVTable = {MenuMethodCall,
                                          MenuGetProperty,
                                          nullptr,
                                          {}};
// Its warnings are the tray item's: the menu is part of it.
const DBusObjectDescription kMenuObject = {kMenuPath, kIntrospectionXml,
                                           &kMenuVTable, "tray_icon"};

}  // namespace

bool tray_menu_export(GDBusConnection* connection) {
  return dbus_object_export(&g_menu, connection, &kMenuObject) ==
         DBusExport::kExported;
}

void tray_menu_unexport(GDBusConnection* connection) {
  dbus_object_unexport(&g_menu, connection);
}

void tray_menu_announce_title(GDBusConnection* connection) {
  GVariantBuilder updated;
  g_variant_builder_init(&updated, G_VARIANT_TYPE("a(ia{sv})"));
  g_variant_builder_add(&updated, "(i@a{sv})", kTitleId,
                        MenuItemProperties(kTitleId));
  g_dbus_connection_emit_signal(
      connection, nullptr, kMenuPath, kMenuInterface, "ItemsPropertiesUpdated",
      g_variant_new("(a(ia{sv})@a(ias))", &updated,
                    g_variant_new_array(G_VARIANT_TYPE("(ias)"), nullptr, 0)),
      nullptr);
}

GVariant* tray_menu_handle_call(const gchar* method,
                                GVariant* parameters,
                                GError** error) {
  if (strcmp(method, "GetLayout") == 0) {
    gint32 parent = 0;
    g_variant_get_child(parameters, 0, "i", &parent);
    return g_variant_new("(u@(ia{sv}av))", kLayoutRevision,
                         MenuItemLayout(parent));
  }
  if (strcmp(method, "GetGroupProperties") == 0) {
    g_autoptr(GVariant) ids = g_variant_get_child_value(parameters, 0);
    gsize num_ids = 0;
    const gint32* id_list = static_cast<const gint32*>(
        g_variant_get_fixed_array(ids, &num_ids, sizeof(gint32)));
    if (num_ids == 0) {
      id_list = kAllItems;
      num_ids = G_N_ELEMENTS(kAllItems);
    }
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a(ia{sv})"));
    for (gsize i = 0; i < num_ids; i++) {
      g_variant_builder_add(&builder, "(i@a{sv})", id_list[i],
                            MenuItemProperties(id_list[i]));
    }
    return g_variant_new("(a(ia{sv}))", &builder);
  }
  if (strcmp(method, "GetProperty") == 0) {
    gint32 id = 0;
    const gchar* name = nullptr;
    g_variant_get(parameters, "(i&s)", &id, &name);
    g_autoptr(GVariant) properties = g_variant_ref_sink(MenuItemProperties(id));
    g_autoptr(GVariant) value =
        g_variant_lookup_value(properties, name, nullptr);
    if (value == nullptr) {
      g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                  "no property %s on item %d", name, id);
      return nullptr;
    }
    return g_variant_new("(v)", value);
  }
  if (strcmp(method, "Event") == 0) {
    gint32 id = 0;
    const gchar* event_id = nullptr;
    g_variant_get(parameters, "(i&svu)", &id, &event_id, nullptr, nullptr);
    MenuEvent(id, event_id);
    return nullptr;
  }
  if (strcmp(method, "EventGroup") == 0) {
    // Some panels deliver every click this way, so each event counts as if
    // it had come alone.
    g_autoptr(GVariantIter) events = nullptr;
    g_variant_get(parameters, "(a(isvu))", &events);
    gint32 id = 0;
    const gchar* event_id = nullptr;
    while (g_variant_iter_loop(events, "(i&svu)", &id, &event_id, nullptr,
                               nullptr)) {
      MenuEvent(id, event_id);
    }
    return g_variant_new("(@ai)", EmptyIntArray());
  }
  if (strcmp(method, "AboutToShow") == 0) {
    return g_variant_new("(b)", FALSE);
  }
  if (strcmp(method, "AboutToShowGroup") == 0) {
    return g_variant_new("(@ai@ai)", EmptyIntArray(), EmptyIntArray());
  }
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
              "unsupported dbusmenu method %s", method);
  return nullptr;
}
