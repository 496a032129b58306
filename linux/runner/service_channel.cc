#include "service_channel.h"

#include <cstring>

namespace {

// What the channel's handler needs; freed when the handler goes.
struct Dispatch {
  const ServiceMethods* methods;  // not owned; static in its module
  bool* open;                     // the ServiceChannel's flag
};

// Called when the channel's handler goes: replaced, or the channel closed.
void OnHandlerGone(gpointer data) {
  Dispatch* dispatch = static_cast<Dispatch*>(data);
  *dispatch->open = false;
  g_free(dispatch);
}

// Called for every method call from Dart on a service's channel: finds the
// handler, and answers exactly once.
void HandleMethodCall(FlMethodChannel* /*channel*/,
                      FlMethodCall* method_call,
                      gpointer user_data) {
  const ServiceMethods* methods = static_cast<Dispatch*>(user_data)->methods;
  const gchar* name = fl_method_call_get_name(method_call);
  g_autoptr(FlMethodResponse) response = nullptr;
  for (const ServiceMethod& method : methods->methods) {
    if (strcmp(name, method.name) == 0) {
      response = method.handler(fl_method_call_get_args(method_call));
      break;
    }
  }
  if (response == nullptr) {
    response = FL_METHOD_RESPONSE(fl_method_not_implemented_response_new());
  }
  g_autoptr(GError) error = nullptr;
  if (!fl_method_call_respond(method_call, response, &error)) {
    g_warning("%s: %s", methods->respond_warning,
              error != nullptr ? error->message : "unknown");
  }
}

}  // namespace

void service_channel_open(ServiceChannel* self,
                          FlBinaryMessenger* messenger,
                          const ServiceMethods* methods) {
  service_channel_close(self);
  g_autoptr(FlStandardMethodCodec) codec = fl_standard_method_codec_new();
  self->channel = fl_method_channel_new(messenger, methods->channel_name,
                                        FL_METHOD_CODEC(codec));
  self->open = true;
  Dispatch* dispatch = g_new0(Dispatch, 1);
  dispatch->methods = methods;
  dispatch->open = &self->open;
  fl_method_channel_set_method_call_handler(self->channel, HandleMethodCall,
                                            dispatch, OnHandlerGone);
}

void service_channel_invoke(ServiceChannel* self,
                            const gchar* method,
                            FlValue* args) {
  if (self->channel == nullptr || !self->open) {
    return;
  }
  fl_method_channel_invoke_method(self->channel, method, args, nullptr, nullptr,
                                  nullptr);
}

void service_channel_call(ServiceChannel* self,
                          const gchar* method,
                          FlValue* args,
                          GCancellable* cancellable,
                          GAsyncReadyCallback callback,
                          gpointer user_data) {
  if (self->channel == nullptr || !self->open) {
    return;
  }
  fl_method_channel_invoke_method(self->channel, method, args, cancellable,
                                  callback, user_data);
}

void service_channel_close(ServiceChannel* self) {
  FlMethodChannel* old = self->channel;
  self->channel = nullptr;
  if (old == nullptr) {
    return;
  }
  if (self->open) {
    // The messenger keeps a registered channel alive on its own; removing
    // the handler is what stops the calls (and marks it closed).
    fl_method_channel_set_method_call_handler(old, nullptr, nullptr, nullptr);
  }
  g_object_unref(old);
}
