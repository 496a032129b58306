// The binary messenger: one handler per channel name, raw bytes both ways.
#include <flutter_linux/flutter_linux.h>

#include <map>
#include <string>

#include "fl_private.h"

// Defines fl_binary_messenger_codec_error_quark(), the error domain used for codec errors.
G_DEFINE_QUARK(fl_binary_messenger_codec_error_quark,
               fl_binary_messenger_codec_error)

// ------------------------------------------------------------ response handle

typedef struct {
  // The callback that carries the answer back to the sender. The responded flag keeps it to at
  // most one call.
  FlReplyFn reply;
  gpointer reply_data;
  gboolean responded;
} FlBinaryMessengerResponseHandlePrivate;

// One response handle is created per delivered message. Its finalize guarantees that the sender
// gets a reply.
G_DEFINE_TYPE_WITH_PRIVATE(FlBinaryMessengerResponseHandle,
                           fl_binary_messenger_response_handle,
                           G_TYPE_OBJECT)

static gboolean handle_respond(FlBinaryMessengerResponseHandle* handle,
                               GBytes* response,
                               GError** error) {
  FlBinaryMessengerResponseHandlePrivate* priv =
      static_cast<FlBinaryMessengerResponseHandlePrivate*>(
          fl_binary_messenger_response_handle_get_instance_private(handle));
  // A second answer fails with ALREADY_RESPONDED, and reply is not called again.
  if (priv->responded) {
    g_set_error(error, FL_BINARY_MESSENGER_ERROR,
                FL_BINARY_MESSENGER_ERROR_ALREADY_RESPONDED,
                "Attempted to respond to a message that is already responded "
                "to");
    return FALSE;
  }
  // The flag is set before calling reply, so a re-entrant respond from inside reply is refused.
  priv->responded = TRUE;
  g_autoptr(GBytes) empty = g_bytes_new(nullptr, 0);
  // A null response is sent as empty bytes, so the reply callback always receives non-null bytes
  // and a null error.
  priv->reply(response != nullptr ? response : empty, nullptr,
              priv->reply_data);
  return TRUE;
}

static void fl_binary_messenger_response_handle_finalize(GObject* object) {
  FlBinaryMessengerResponseHandle* self =
      FL_BINARY_MESSENGER_RESPONSE_HANDLE(object);
  FlBinaryMessengerResponseHandlePrivate* priv =
      static_cast<FlBinaryMessengerResponseHandlePrivate*>(
          fl_binary_messenger_response_handle_get_instance_private(self));
  // A message nobody answered still gets a reply, so the Dart side never
  // waits forever.
  if (!priv->responded && priv->reply != nullptr) {
    // responded is false here, so this call cannot fail, and a null error pointer is enough.
    handle_respond(self, nullptr, nullptr);
  }
  G_OBJECT_CLASS(fl_binary_messenger_response_handle_parent_class)
      ->finalize(object);
}

static void fl_binary_messenger_response_handle_class_init(
    FlBinaryMessengerResponseHandleClass* klass) {
  // Only finalize is overridden, which makes dropping the last reference answer an unanswered
  // message.
  G_OBJECT_CLASS(klass)->finalize =
      fl_binary_messenger_response_handle_finalize;
}

static void fl_binary_messenger_response_handle_init(
    FlBinaryMessengerResponseHandle* /*self*/) {}

// ----------------------------------------------------------------- interface

G_DEFINE_INTERFACE(FlBinaryMessenger, fl_binary_messenger, G_TYPE_OBJECT)

static void fl_binary_messenger_default_init(
    FlBinaryMessengerInterface* /*iface*/) {}

// The public entry points check their arguments and then dispatch through the interface vtable.
// With the implementation below, a null handler removes the channel's registration.
void fl_binary_messenger_set_message_handler_on_channel(
    FlBinaryMessenger* self,
    const gchar* channel,
    FlBinaryMessengerMessageHandler handler,
    gpointer user_data,
    GDestroyNotify destroy_notify) {
  g_return_if_fail(FL_IS_BINARY_MESSENGER(self));
  g_return_if_fail(channel != nullptr);
  FL_BINARY_MESSENGER_GET_IFACE(self)->set_message_handler_on_channel(
      self, channel, handler, user_data, destroy_notify);
}

gboolean fl_binary_messenger_send_response(
    FlBinaryMessenger* self,
    FlBinaryMessengerResponseHandle* response_handle,
    GBytes* response,
    GError** error) {
  g_return_val_if_fail(FL_IS_BINARY_MESSENGER(self), FALSE);
  g_return_val_if_fail(FL_IS_BINARY_MESSENGER_RESPONSE_HANDLE(response_handle),
                       FALSE);
  return FL_BINARY_MESSENGER_GET_IFACE(self)->send_response(
      self, response_handle, response, error);
}

// A null callback makes this fire-and-forget; see impl_send_on_channel.
void fl_binary_messenger_send_on_channel(FlBinaryMessenger* self,
                                         const gchar* channel,
                                         GBytes* message,
                                         GCancellable* cancellable,
                                         GAsyncReadyCallback callback,
                                         gpointer user_data) {
  g_return_if_fail(FL_IS_BINARY_MESSENGER(self));
  g_return_if_fail(channel != nullptr);
  FL_BINARY_MESSENGER_GET_IFACE(self)->send_on_channel(
      self, channel, message, cancellable, callback, user_data);
}

GBytes* fl_binary_messenger_send_on_channel_finish(FlBinaryMessenger* self,
                                                   GAsyncResult* result,
                                                   GError** error) {
  g_return_val_if_fail(FL_IS_BINARY_MESSENGER(self), nullptr);
  return FL_BINARY_MESSENGER_GET_IFACE(self)->send_on_channel_finish(
      self, result, error);
}

// The implementation accepts these resize and overflow-warning calls and does nothing with them.
void fl_binary_messenger_resize_channel(FlBinaryMessenger* self,
                                        const gchar* channel,
                                        int64_t new_size) {
  g_return_if_fail(FL_IS_BINARY_MESSENGER(self));
  FL_BINARY_MESSENGER_GET_IFACE(self)->resize_channel(self, channel, new_size);
}

void fl_binary_messenger_set_warns_on_channel_overflow(FlBinaryMessenger* self,
                                                       const gchar* channel,
                                                       bool warns) {
  g_return_if_fail(FL_IS_BINARY_MESSENGER(self));
  FL_BINARY_MESSENGER_GET_IFACE(self)->set_warns_on_channel_overflow(
      self, channel, warns);
}

// ------------------------------------------------------------ implementation

namespace {

// Stored by value in the handler map. Release runs destroy_notify when the entry is replaced,
// removed, or cleared at shutdown.
struct Registration {
  FlBinaryMessengerMessageHandler handler;
  gpointer user_data;
  GDestroyNotify destroy_notify;
};

}  // namespace

#define FL_TYPE_BINARY_MESSENGER_IMPL fl_binary_messenger_impl_get_type()
G_DECLARE_FINAL_TYPE(FlBinaryMessengerImpl,
                     fl_binary_messenger_impl,
                     FL,
                     BINARY_MESSENGER_IMPL,
                     GObject)

struct _FlBinaryMessengerImpl {
  GObject parent_instance;
  // Borrowed and never referenced. Shutdown sets it to null, after which nothing is sent and
  // nothing is stored.
  FlEngine* engine;  // not owned; cleared when the engine shuts down
  // A heap-allocated map, because the GObject instance struct is not built by a C++ constructor.
  // It is created in init and deleted in finalize.
  std::map<std::string, Registration>* handlers;
};

static void fl_binary_messenger_impl_iface_init(
    FlBinaryMessengerInterface* iface);

G_DEFINE_TYPE_WITH_CODE(
    FlBinaryMessengerImpl,
    fl_binary_messenger_impl,
    G_TYPE_OBJECT,
    G_IMPLEMENT_INTERFACE(fl_binary_messenger_get_type(),
                          fl_binary_messenger_impl_iface_init))

static void Release(const Registration& r) {
  // A registration without a destroy notify has nothing to release.
  if (r.destroy_notify != nullptr) {
    r.destroy_notify(r.user_data);
  }
}

static void impl_set_handler(FlBinaryMessenger* messenger,
                             const gchar* channel,
                             FlBinaryMessengerMessageHandler handler,
                             gpointer user_data,
                             GDestroyNotify destroy_notify) {
  FlBinaryMessengerImpl* self = FL_BINARY_MESSENGER_IMPL(messenger);
  // After shutdown, a new registration is released at once instead of being stored. A call with a
  // null handler releases nothing.
  if (self->engine == nullptr) {
    // The engine has shut down: nothing can arrive any more.
    if (handler != nullptr && destroy_notify != nullptr) {
      destroy_notify(user_data);
    }
    return;
  }
  // Store the new registration before releasing the old one: the old
  // destroy notify may drop the last reference to something that looks the
  // name up again.
  Registration old{};
  bool had_old = false;
  // Replacing or removing a channel means erasing the old entry first, storing the new one, and
  // only then releasing the old one.
  auto it = self->handlers->find(channel);
  if (it != self->handlers->end()) {
    old = it->second;
    had_old = true;
    self->handlers->erase(it);
  }
  // A null handler only removes the channel.
  if (handler != nullptr) {
    (*self->handlers)[channel] = {handler, user_data, destroy_notify};
  }
  if (had_old) {
    Release(old);
  }
}

// The handle carries its own reply callback, so the messenger is not needed.
static gboolean impl_send_response(FlBinaryMessenger* /*messenger*/,
                                   FlBinaryMessengerResponseHandle* handle,
                                   GBytes* response,
                                   GError** error) {
  return handle_respond(handle, response, error);
}

// Completes the GTask made in impl_send_on_channel and drops the reference g_task_new returned.
// That reference keeps the task alive until the reply arrives. The bytes are reffed because the
// task outlives this call.
static void send_reply_cb(GBytes* reply, const GError* error, gpointer data) {
  GTask* task = G_TASK(data);
  if (reply != nullptr) {
    g_task_return_pointer(task, g_bytes_ref(reply),
                          reinterpret_cast<GDestroyNotify>(g_bytes_unref));
  } else {
    // The error is const and owned by the caller, so the task gets a copy.
    g_task_return_error(task, g_error_copy(error));
  }
  g_object_unref(task);
}

static void ignore_reply_cb(GBytes* /*reply*/,
                            const GError* /*error*/,
                            gpointer /*data*/) {}

static void impl_send_on_channel(FlBinaryMessenger* messenger,
                                 const gchar* channel,
                                 GBytes* message,
                                 GCancellable* cancellable,
                                 GAsyncReadyCallback callback,
                                 gpointer user_data) {
  FlBinaryMessengerImpl* self = FL_BINARY_MESSENGER_IMPL(messenger);
  g_autoptr(GBytes) empty = g_bytes_new(nullptr, 0);
  // A null message is sent as empty bytes.
  if (message == nullptr) {
    message = empty;
  }
  // With no callback, the reply is discarded through ignore_reply_cb. If the engine is gone, the
  // message is silently dropped.
  if (callback == nullptr) {
    if (self->engine != nullptr) {
      fl_engine_send_to_dart(self->engine, channel, message, ignore_reply_cb,
                             nullptr);
    }
    return;
  }
  GTask* task = g_task_new(self, cancellable, callback, user_data);
  // With no engine, the task is completed with G_IO_ERROR_CLOSED through the same path as a real
  // reply, so the caller's finish sees the error.
  if (self->engine == nullptr) {
    GError* error =
        g_error_new(G_IO_ERROR, G_IO_ERROR_CLOSED, "The engine has shut down");
    send_reply_cb(nullptr, error, task);
    g_error_free(error);
    return;
  }
  fl_engine_send_to_dart(self->engine, channel, message, send_reply_cb, task);
}

static GBytes* impl_send_on_channel_finish(FlBinaryMessenger* messenger,
                                           GAsyncResult* result,
                                           GError** error) {
  // The result must be a task created by this messenger.
  g_return_val_if_fail(g_task_is_valid(result, messenger), nullptr);
  return static_cast<GBytes*>(g_task_propagate_pointer(G_TASK(result), error));
}

static void impl_resize_channel(FlBinaryMessenger* /*messenger*/,
                                const gchar* /*channel*/,
                                int64_t /*new_size*/) {}

static void impl_set_warns(FlBinaryMessenger* /*messenger*/,
                           const gchar* /*channel*/,
                           bool /*warns*/) {}

static void fl_binary_messenger_impl_iface_init(
    FlBinaryMessengerInterface* iface) {
  iface->set_message_handler_on_channel = impl_set_handler;
  iface->send_response = impl_send_response;
  iface->send_on_channel = impl_send_on_channel;
  iface->send_on_channel_finish = impl_send_on_channel_finish;
  iface->resize_channel = impl_resize_channel;
  iface->set_warns_on_channel_overflow = impl_set_warns;
}

// Shutdown runs here so the handlers' destroy notifies run while the object is still whole. If
// dispose runs again, shutdown finds an empty map.
static void fl_binary_messenger_impl_dispose(GObject* object) {
  fl_binary_messenger_shutdown(FL_BINARY_MESSENGER(object));
  G_OBJECT_CLASS(fl_binary_messenger_impl_parent_class)->dispose(object);
}

static void fl_binary_messenger_impl_finalize(GObject* object) {
  // Dispose has already swapped the map out, so no registration is left to release here.
  delete FL_BINARY_MESSENGER_IMPL(object)->handlers;
  G_OBJECT_CLASS(fl_binary_messenger_impl_parent_class)->finalize(object);
}

static void fl_binary_messenger_impl_class_init(
    FlBinaryMessengerImplClass* klass) {
  G_OBJECT_CLASS(klass)->dispose = fl_binary_messenger_impl_dispose;
  G_OBJECT_CLASS(klass)->finalize = fl_binary_messenger_impl_finalize;
}

static void fl_binary_messenger_impl_init(FlBinaryMessengerImpl* self) {
  self->handlers = new std::map<std::string, Registration>();
}

// The engine pointer is stored without a reference. fl_binary_messenger_shutdown clears it.
FlBinaryMessenger* fl_binary_messenger_new_for_engine(FlEngine* engine) {
  FlBinaryMessengerImpl* self = FL_BINARY_MESSENGER_IMPL(
      g_object_new(FL_TYPE_BINARY_MESSENGER_IMPL, nullptr));
  self->engine = engine;
  return FL_BINARY_MESSENGER(self);
}

void fl_binary_messenger_deliver(FlBinaryMessenger* messenger,
                                 const gchar* channel,
                                 GBytes* message,
                                 FlReplyFn reply,
                                 gpointer reply_data) {
  FlBinaryMessengerImpl* self = FL_BINARY_MESSENGER_IMPL(messenger);
  auto it = self->handlers->find(channel);
  // With no handler on the channel, the sender is answered at once with empty bytes rather than
  // left waiting.
  if (it == self->handlers->end()) {
    g_autoptr(GBytes) empty = g_bytes_new(nullptr, 0);
    reply(empty, nullptr, reply_data);
    return;
  }
  FlBinaryMessengerResponseHandle* handle = FL_BINARY_MESSENGER_RESPONSE_HANDLE(
      g_object_new(fl_binary_messenger_response_handle_get_type(), nullptr));
  FlBinaryMessengerResponseHandlePrivate* priv =
      static_cast<FlBinaryMessengerResponseHandlePrivate*>(
          fl_binary_messenger_response_handle_get_instance_private(handle));
  priv->reply = reply;
  priv->reply_data = reply_data;
  // Keep the messenger alive through the handler even if it shuts down the
  // engine.
  g_autoptr(GObject) keep = G_OBJECT(g_object_ref(self));
  // The handler is called through a copy, because it may re-register or remove its channel and so
  // erase this map entry.
  Registration r = it->second;
  r.handler(messenger, channel, message, handle, r.user_data);
  // Drops this function's reference. If the handler kept none and did not respond, finalize sends
  // the empty reply now; if it kept one, the answer can come later.
  g_object_unref(handle);
}

void fl_binary_messenger_shutdown(FlBinaryMessenger* messenger) {
  FlBinaryMessengerImpl* self = FL_BINARY_MESSENGER_IMPL(messenger);
  // The engine is cleared first so that registrations made from destroy notifies are released at
  // once instead of stored.
  self->engine = nullptr;
  // Destroy notifies may re-enter (a closing channel drops its last
  // reference), so take the table out before releasing anything.
  std::map<std::string, Registration> handlers;
  // The table is swapped out before any release, so re-entrant lookups and removals see an empty
  // map.
  handlers.swap(*self->handlers);
  for (auto& entry : handlers) {
    Release(entry.second);
  }
}

void fl_binary_messenger_remove_if_owned(FlBinaryMessenger* messenger,
                                         const gchar* channel,
                                         gpointer user_data) {
  FlBinaryMessengerImpl* self = FL_BINARY_MESSENGER_IMPL(messenger);
  auto it = self->handlers->find(channel);
  // Only the owner's registration is removed. If a different user_data registered the channel
  // since, it is left in place.
  if (it == self->handlers->end() || it->second.user_data != user_data) {
    return;
  }
  Registration r = it->second;
  // The entry is erased before Release, so a re-entrant lookup from the destroy notify does not
  // find it.
  self->handlers->erase(it);
  Release(r);
}
