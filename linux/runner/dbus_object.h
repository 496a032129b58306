#ifndef LINUX_RUNNER_DBUS_OBJECT_H_
#define LINUX_RUNNER_DBUS_OBJECT_H_

#include <gio/gio.h>

// An object a service exports on the session bus, described by D-Bus
// introspection XML whose first interface it implements.

// DBusObjectDescription says what to export and how to log on failure.
struct DBusObjectDescription {
  const char* path;
  // One node; the object implements its first interface.
  const char* introspection_xml;
  const GDBusInterfaceVTable* vtable;
  // The module the warnings begin with ("tray_icon").
  const char* module;
};

// DBusObject is one exported object: zero-initialised when not exported.
struct DBusObject {
  GDBusNodeInfo* node_info;  // the parsed XML, kept while exported
  guint registration_id;     // 0 when not exported
};

enum class DBusExport {
  kExported,
  // The XML does not parse: "<module>: bad introspection XML: <error>".
  kBadIntrospection,
  // The connection refused the object (the path is taken, for example):
  // "<module>: could not export <interface>: <error>".
  kNotExported,
};

// dbus_object_export parses the description's XML (once) and registers the
// object on `connection`, logging a warning when it cannot.
DBusExport dbus_object_export(DBusObject* object,
                              GDBusConnection* connection,
                              const DBusObjectDescription* description);

// dbus_object_unexport removes the object from `connection` (NULL when the
// connection is gone) if it is registered, and frees the parsed XML. Safe
// to call twice.
void dbus_object_unexport(DBusObject* object, GDBusConnection* connection);

#endif  // LINUX_RUNNER_DBUS_OBJECT_H_
