// Method channels and the method calls they deliver.
#include <flutter_linux/flutter_linux.h>

#include "fl_private.h"

// -----------------------------------------------------------------
// FlMethodCall

struct _FlMethodCall {
  GObject parent_instance;
  // Method name decoded from the incoming message; owned and freed in dispose.
  gchar* name;
  // Decoded arguments; the call owns this reference, stolen from the decoder in message_cb.
  FlValue* args;
  // Strong reference that gives the call the codec and messenger it needs to encode and send its
  // reply.
  FlMethodChannel* channel;
  // Strong reference passed back to the messenger when the reply is sent, so the reply reaches the
  // right request.
  FlBinaryMessengerResponseHandle* response_handle;
  // Set only by send_encoded; dispose reads it to decide whether an automatic empty reply is still
  // owed.
  gboolean responded;
};

G_DEFINE_TYPE(FlMethodCall, fl_method_call, G_TYPE_OBJECT)

struct _FlMethodChannel {
  GObject parent_instance;
  // Strong reference used for registration, replies and outgoing invocations.
  FlBinaryMessenger* messenger;
  gchar* name;
  FlMethodCodec* codec;
  // Set once the messenger's registration has ended or dispose has removed it; after that,
  // set_method_call_handler refuses new handlers.
  gboolean closed;
  // Handler, its data and its destroy notify are set and cleared together through clear_handler,
  // which runs the notify on the data.
  FlMethodChannelMethodCallHandler handler;
  gpointer handler_data;
  GDestroyNotify handler_destroy;
};

G_DEFINE_TYPE(FlMethodChannel, fl_method_channel, G_TYPE_OBJECT)

static gboolean send_encoded(FlMethodCall* self,
                             GBytes* bytes,
                             GError* encode_error,
                             GError** error) {
  // Every respond path ends here, so the one-response rule is checked in one place. This function
  // takes ownership of encode_error, which is why the early return frees it before reporting that
  // the call was already answered.
  if (self->responded) {
    g_clear_error(&encode_error);
    g_set_error(error, FL_BINARY_MESSENGER_ERROR,
                FL_BINARY_MESSENGER_ERROR_ALREADY_RESPONDED,
                "Method call %s was already responded to", self->name);
    return FALSE;
  }
  // The flag is set before sending, so a call whose send fails still counts as answered, and any
  // later respond attempt gets ALREADY_RESPONDED rather than a second try.
  self->responded = TRUE;
  // A response that cannot be encoded still answers the caller (with the
  // empty reply) and reports the encoding failure.
  gboolean sent = fl_binary_messenger_send_response(
      self->channel->messenger, self->response_handle, bytes,
      encode_error != nullptr ? nullptr : error);
  // error was kept out of the send call above so it stays empty for the encoding failure, because
  // a GError location may be filled only once.
  if (encode_error != nullptr) {
    g_propagate_error(error, encode_error);
    return FALSE;
  }
  return sent;
}

static void fl_method_call_dispose(GObject* object) {
  FlMethodCall* self = FL_METHOD_CALL(object);
  // A call whose last reference drops without an answer gets the empty reply, so the Dart side is
  // not left waiting. The channel is required because it supplies the messenger.
  if (!self->responded && self->channel != nullptr) {
    g_critical(
        "Method call %s on %s dropped without a response; answering "
        "as not implemented",
        self->name, self->channel->name);
    send_encoded(self, nullptr, nullptr, nullptr);
  }
  // Release happens only after the reply above, since send_encoded reads both the channel and the
  // response handle.
  g_clear_pointer(&self->name, g_free);
  g_clear_pointer(&self->args, fl_value_unref);
  g_clear_object(&self->channel);
  g_clear_object(&self->response_handle);
  G_OBJECT_CLASS(fl_method_call_parent_class)->dispose(object);
}

static void fl_method_call_class_init(FlMethodCallClass* klass) {
  G_OBJECT_CLASS(klass)->dispose = fl_method_call_dispose;
}

static void fl_method_call_init(FlMethodCall* /*self*/) {}

const gchar* fl_method_call_get_name(FlMethodCall* self) {
  g_return_val_if_fail(FL_IS_METHOD_CALL(self), nullptr);
  return self->name;
}

FlValue* fl_method_call_get_args(FlMethodCall* self) {
  g_return_val_if_fail(FL_IS_METHOD_CALL(self), nullptr);
  return self->args;
}

gboolean fl_method_call_respond(FlMethodCall* self,
                                FlMethodResponse* response,
                                GError** error) {
  g_return_val_if_fail(FL_IS_METHOD_CALL(self), FALSE);
  g_return_val_if_fail(FL_IS_METHOD_RESPONSE(response), FALSE);
  // The failure is gathered locally so it can be logged when the caller passes nullptr for error,
  // rather than lost.
  g_autoptr(GError) local_error = nullptr;
  gboolean ok;
  if (FL_IS_METHOD_SUCCESS_RESPONSE(response)) {
    ok = fl_method_call_respond_success(
        self,
        fl_method_success_response_get_result(
            FL_METHOD_SUCCESS_RESPONSE(response)),
        &local_error);
  } else if (FL_IS_METHOD_ERROR_RESPONSE(response)) {
    FlMethodErrorResponse* e = FL_METHOD_ERROR_RESPONSE(response);
    ok = fl_method_call_respond_error(
        self, fl_method_error_response_get_code(e),
        fl_method_error_response_get_message(e),
        fl_method_error_response_get_details(e), &local_error);
  } else {
    // Any other response subclass, including not implemented, is answered with the empty reply.
    ok = fl_method_call_respond_not_implemented(self, &local_error);
  }
  if (!ok) {
    if (error == nullptr) {
      g_warning("Failed to send method call response: %s",
                local_error->message);
    } else {
      g_propagate_error(error,
                        static_cast<GError*>(g_steal_pointer(&local_error)));
    }
  }
  return ok;
}

gboolean fl_method_call_respond_success(FlMethodCall* self,
                                        FlValue* result,
                                        GError** error) {
  g_return_val_if_fail(FL_IS_METHOD_CALL(self), FALSE);
  GError* encode_error = nullptr;
  // On an encoding failure bytes is nullptr and encode_error is set; both go to send_encoded,
  // which still answers and then reports the failure.
  g_autoptr(GBytes) bytes = fl_method_codec_encode_success_envelope(
      self->channel->codec, result, &encode_error);
  return send_encoded(self, bytes, encode_error, error);
}

gboolean fl_method_call_respond_error(FlMethodCall* self,
                                      const gchar* code,
                                      const gchar* message,
                                      FlValue* details,
                                      GError** error) {
  g_return_val_if_fail(FL_IS_METHOD_CALL(self), FALSE);
  g_return_val_if_fail(code != nullptr, FALSE);
  GError* encode_error = nullptr;
  g_autoptr(GBytes) bytes = fl_method_codec_encode_error_envelope(
      self->channel->codec, code, message, details, &encode_error);
  return send_encoded(self, bytes, encode_error, error);
}

gboolean fl_method_call_respond_not_implemented(FlMethodCall* self,
                                                GError** error) {
  g_return_val_if_fail(FL_IS_METHOD_CALL(self), FALSE);
  // A nullptr body is the empty reply. message_cb sends the same reply when there is no handler or
  // the message is malformed.
  return send_encoded(self, nullptr, nullptr, error);
}

// --------------------------------------------------------------
// FlMethodChannel

static void clear_handler(FlMethodChannel* self) {
  // The fields are reset before destroy runs, so a notify that calls back into the channel finds
  // no stale handler, and the same data is never destroyed twice.
  GDestroyNotify destroy = self->handler_destroy;
  gpointer data = self->handler_data;
  self->handler = nullptr;
  self->handler_data = nullptr;
  self->handler_destroy = nullptr;
  if (destroy != nullptr) {
    destroy(data);
  }
}

// Called by the messenger when our registration ends: replaced by another
// channel of the same name, or the engine shut down.
static void registration_ended_cb(gpointer data) {
  FlMethodChannel* self = FL_METHOD_CHANNEL(data);
  // closed is set before the unref below, which may drop the last reference; dispose then skips
  // asking the messenger to remove a registration that is already gone.
  self->closed = TRUE;
  clear_handler(self);
  // Releases the reference handed to the messenger in fl_method_channel_new.
  g_object_unref(self);
}

// Called by the messenger for every message from Dart on our name.
static void message_cb(FlBinaryMessenger* messenger,
                       const gchar* /*channel*/,
                       GBytes* message,
                       FlBinaryMessengerResponseHandle* response_handle,
                       gpointer user_data) {
  FlMethodChannel* self = FL_METHOD_CHANNEL(user_data);
  // With no handler installed, every message is answered at once with the empty reply.
  if (self->handler == nullptr) {
    fl_binary_messenger_send_response(messenger, response_handle, nullptr,
                                      nullptr);
    return;
  }
  g_autofree gchar* name = nullptr;
  g_autoptr(FlValue) args = nullptr;
  g_autoptr(GError) error = nullptr;
  // A message that cannot be decoded is logged and answered with the empty reply, and the handler
  // never sees it.
  if (!fl_method_codec_decode_method_call(self->codec, message, &name, &args,
                                          &error)) {
    g_warning("Failed to decode method call on %s: %s", self->name,
              error->message);
    fl_binary_messenger_send_response(messenger, response_handle, nullptr,
                                      nullptr);
    return;
  }
  // name and args are stolen so the auto-cleanups above do not free them. The call holds its own
  // references to the channel and the handle, so a handler may keep the call and respond later.
  FlMethodCall* call =
      FL_METHOD_CALL(g_object_new(fl_method_call_get_type(), nullptr));
  call->name = static_cast<gchar*>(g_steal_pointer(&name));
  call->args = static_cast<FlValue*>(g_steal_pointer(&args));
  call->channel = FL_METHOD_CHANNEL(g_object_ref(self));
  call->response_handle =
      FL_BINARY_MESSENGER_RESPONSE_HANDLE(g_object_ref(response_handle));
  self->handler(self, call, self->handler_data);
  // Drops the creation reference. If the handler neither responded nor kept a reference, dispose
  // sends the empty reply right here.
  g_object_unref(call);
}

static void fl_method_channel_dispose(GObject* object) {
  FlMethodChannel* self = FL_METHOD_CHANNEL(object);
  // This runs only while the registration is still live; once registration_ended_cb has run, the
  // messenger is not asked again.
  if (!self->closed && self->messenger != nullptr) {
    self->closed = TRUE;
    clear_handler(self);
    fl_binary_messenger_remove_if_owned(self->messenger, self->name, self);
  }
  // Covers the path where the channel was already closed; it does nothing when the fields are
  // already null.
  clear_handler(self);
  g_clear_object(&self->messenger);
  g_clear_pointer(&self->name, g_free);
  g_clear_object(&self->codec);
  G_OBJECT_CLASS(fl_method_channel_parent_class)->dispose(object);
}

static void fl_method_channel_class_init(FlMethodChannelClass* klass) {
  G_OBJECT_CLASS(klass)->dispose = fl_method_channel_dispose;
}

static void fl_method_channel_init(FlMethodChannel* /*self*/) {}

FlMethodChannel* fl_method_channel_new(FlBinaryMessenger* messenger,
                                       const gchar* name,
                                       FlMethodCodec* codec) {
  g_return_val_if_fail(FL_IS_BINARY_MESSENGER(messenger), nullptr);
  g_return_val_if_fail(name != nullptr, nullptr);
  g_return_val_if_fail(FL_IS_METHOD_CODEC(codec), nullptr);
  FlMethodChannel* self =
      FL_METHOD_CHANNEL(g_object_new(fl_method_channel_get_type(), nullptr));
  self->messenger = FL_BINARY_MESSENGER(g_object_ref(messenger));
  self->name = g_strdup(name);
  self->codec = FL_METHOD_CODEC(g_object_ref(codec));
  // The messenger's reference keeps the channel registered after the
  // creator drops its own.
  fl_binary_messenger_set_message_handler_on_channel(
      messenger, name, message_cb, g_object_ref(self), registration_ended_cb);
  // The caller gets one reference and the messenger holds another until registration_ended_cb
  // releases it.
  return self;
}

void fl_method_channel_set_method_call_handler(
    FlMethodChannel* self,
    FlMethodChannelMethodCallHandler handler,
    gpointer user_data,
    GDestroyNotify destroy_notify) {
  g_return_if_fail(FL_IS_METHOD_CHANNEL(self));
  // On a closed channel the handler is not installed, but destroy_notify still runs on user_data
  // so the caller's data is released.
  if (self->closed) {
    g_warning(
        "Attempted to set a method call handler on the closed channel "
        "%s",
        self->name);
    if (destroy_notify != nullptr) {
      destroy_notify(user_data);
    }
    return;
  }
  // The previous handler's data is destroyed first. Passing a nullptr handler just clears the
  // handler, and later messages get the empty reply.
  clear_handler(self);
  self->handler = handler;
  self->handler_data = user_data;
  self->handler_destroy = destroy_notify;
}

namespace {

gboolean ReturnErrorLater(gpointer data) {
  // Owns the task reference passed through fl_run_later. The task data is the copied encoder
  // message, and G_SOURCE_REMOVE makes this run only once.
  GTask* task = G_TASK(data);
  g_task_return_new_error(
      task, FL_MESSAGE_CODEC_ERROR, FL_MESSAGE_CODEC_ERROR_UNSUPPORTED_TYPE,
      "%s", static_cast<const gchar*>(g_task_get_task_data(task)));
  g_object_unref(task);
  return G_SOURCE_REMOVE;
}

}  // namespace

// Called when the messenger has the reply to an invocation.
static void invoke_reply_cb(GObject* source,
                            GAsyncResult* result,
                            gpointer user_data) {
  GTask* task = G_TASK(user_data);
  GError* error = nullptr;
  // On failure error is set and handed to the task. On success the task takes the bytes and frees
  // them with g_bytes_unref.
  GBytes* reply = fl_binary_messenger_send_on_channel_finish(
      FL_BINARY_MESSENGER(source), result, &error);
  if (reply == nullptr) {
    g_task_return_error(task, error);
  } else {
    g_task_return_pointer(task, reply,
                          reinterpret_cast<GDestroyNotify>(g_bytes_unref));
  }
  // Releases the reference created in fl_method_channel_invoke_method.
  g_object_unref(task);
}

void fl_method_channel_invoke_method(FlMethodChannel* self,
                                     const gchar* method,
                                     FlValue* args,
                                     GCancellable* cancellable,
                                     GAsyncReadyCallback callback,
                                     gpointer user_data) {
  g_return_if_fail(FL_IS_METHOD_CHANNEL(self));
  g_return_if_fail(method != nullptr);
  // Without a callback no task is created, and the message is sent without asking for a reply.
  GTask* task = callback != nullptr
                    ? g_task_new(self, cancellable, callback, user_data)
                    : nullptr;
  g_autoptr(GError) error = nullptr;
  g_autoptr(GBytes) message =
      fl_method_codec_encode_method_call(self->codec, method, args, &error);
  if (message == nullptr) {
    if (task != nullptr) {
      // The message is copied because the autoptr frees error when this function returns. The
      // error reaches the callback through ReturnErrorLater instead of during this call.
      g_task_set_task_data(task, g_strdup(error->message), g_free);
      fl_run_later(ReturnErrorLater, task);
    } else {
      g_warning("Failed to encode method call %s: %s", method, error->message);
    }
    return;
  }
  fl_binary_messenger_send_on_channel(
      self->messenger, self->name, message, cancellable,
      task != nullptr ? invoke_reply_cb : nullptr, task);
}

FlMethodResponse* fl_method_channel_invoke_method_finish(FlMethodChannel* self,
                                                         GAsyncResult* result,
                                                         GError** error) {
  g_return_val_if_fail(FL_IS_METHOD_CHANNEL(self), nullptr);
  g_return_val_if_fail(g_task_is_valid(result, self), nullptr);
  // reply is nullptr when sending failed, with error already set. Otherwise the bytes are decoded
  // with the channel's codec into a response object.
  g_autoptr(GBytes) reply =
      static_cast<GBytes*>(g_task_propagate_pointer(G_TASK(result), error));
  if (reply == nullptr) {
    return nullptr;
  }
  return fl_method_codec_decode_response(self->codec, reply, error);
}
