/*
 * Exports an object on a D-Bus connection from its description and later removes it. The
 * introspection XML is parsed into node_info only when none is kept yet. registration_id carries
 * the export state: it is nonzero while the object is registered and is set to zero before
 * unregistering.
 */
#include "dbus_object.h"

namespace {

const char* MessageOf(const GError* error) {
  return error != nullptr ? error->message : "unknown";
}

}  // namespace

DBusExport dbus_object_export(DBusObject* object,
                              GDBusConnection* connection,
                              const DBusObjectDescription* description) {
  g_autoptr(GError) error = nullptr;
  // After a failed registration the parsed XML stays, so a retry reuses it; only unexport frees
  // it.
  if (object->node_info == nullptr) {
    object->node_info =
        g_dbus_node_info_new_for_xml(description->introspection_xml, &error);
    if (object->node_info == nullptr) {
      g_warning("%s: bad introspection XML: %s", description->module,
                MessageOf(error));
      return DBusExport::kBadIntrospection;
    }
  }
  // The object is registered with no user data and no free function, so the vtable's callbacks
  // receive null user data.
  GDBusInterfaceInfo* interface = object->node_info->interfaces[0];
  object->registration_id = g_dbus_connection_register_object(
      connection, description->path, interface, description->vtable, nullptr,
      nullptr, &error);
  if (object->registration_id == 0) {
    g_warning("%s: could not export %s: %s", description->module,
              interface->name, MessageOf(error));
    return DBusExport::kNotExported;
  }
  return DBusExport::kExported;
}

void dbus_object_unexport(DBusObject* object, GDBusConnection* connection) {
  const guint id = object->registration_id;
  object->registration_id = 0;
  if (id != 0 && connection != nullptr) {
    g_dbus_connection_unregister_object(connection, id);
  }
  g_clear_pointer(&object->node_info, g_dbus_node_info_unref);
}
