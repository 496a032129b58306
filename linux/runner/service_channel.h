#ifndef LINUX_RUNNER_SERVICE_CHANNEL_H_
#define LINUX_RUNNER_SERVICE_CHANNEL_H_

#include <flutter_linux/flutter_linux.h>

#include <span>

// The method channel of a host service, with the one dispatcher every
// service answers through. The engine closes its channels when the window
// goes, before the services shut down, and a closed channel must not be
// touched again; a ServiceChannel knows when that happened.

// ServiceMethod is one method a service answers. `handler` gets the call's
// arguments (NULL when it carried none) and returns the response (full);
// the dispatcher sends it.
struct ServiceMethod {
  const char* name;
  FlMethodResponse* (*handler)(FlValue* args);
};

// ServiceMethods describes what a service answers on its channel. Method
// names are compared byte for byte; any other name gets the not-implemented
// response. A service that only sends lists no methods.
struct ServiceMethods {
  const char* channel_name;
  // The warning logged when a response cannot be sent, before ": " and the
  // error's message ("<module>: failed to respond to method call").
  const char* respond_warning;
  std::span<const ServiceMethod> methods;
};

// ServiceChannel is a service's channel: `channel` is owned and NULL while
// closed; `open` reads false once the channel closed, by
// service_channel_close or because the engine ended it.
struct ServiceChannel {
  FlMethodChannel* channel = nullptr;
  bool open = false;
};

// service_channel_open closes `self` first if needed, then opens
// `methods->channel_name` (standard method codec) on `messenger` and
// dispatches calls to `methods`, which must outlive the channel.
void service_channel_open(ServiceChannel* self,
                          FlBinaryMessenger* messenger,
                          const ServiceMethods* methods);

// service_channel_invoke sends `method` with `args` (may be NULL) to Dart
// without awaiting a reply. Nothing happens on a closed channel.
void service_channel_invoke(ServiceChannel* self,
                            const gchar* method,
                            FlValue* args);

// service_channel_call sends `method` with `args` (may be NULL) to Dart and
// hands its answer to `callback` (finish it with
// fl_method_channel_invoke_method_finish on the source object). On a closed
// channel nothing is sent and `callback` is never called, so a caller that
// waits for the answer needs a limit of its own. `cancellable` may be NULL.
void service_channel_call(ServiceChannel* self,
                          const gchar* method,
                          FlValue* args,
                          GCancellable* cancellable,
                          GAsyncReadyCallback callback,
                          gpointer user_data);

// service_channel_close stops the dispatcher of a channel that is still
// open, then releases the channel. Safe to call twice.
void service_channel_close(ServiceChannel* self);

#endif  // LINUX_RUNNER_SERVICE_CHANNEL_H_
