#include "call_audio.h"

#include <cstring>

#include "service_channel.h"

namespace {

constexpr char kChannelName[] = "flutter_callkit_incoming";
constexpr char kGetCurrentOutputMethod[] = "getCurrentOutput";

FlMethodChannel* g_channel = nullptr;
bool g_channel_open = false;

// Called for every method call from Dart on the call-audio channel.
void HandleMethodCall(FlMethodChannel* channel,
                      FlMethodCall* method_call,
                      gpointer user_data) {
  g_autoptr(GError) error = nullptr;
  gboolean sent;
  if (strcmp(fl_method_call_get_name(method_call), kGetCurrentOutputMethod) ==
      0) {
    // No output is reported on this desktop.
    g_autoptr(FlValue) none = fl_value_new_null();
    sent = fl_method_call_respond_success(method_call, none, &error);
  } else {
    sent = fl_method_call_respond_not_implemented(method_call, &error);
  }
  if (!sent) {
    g_warning("call_audio: failed to respond to method call: %s",
              error != nullptr ? error->message : "unknown");
  }
}

}  // namespace

void call_audio_register(FlBinaryMessenger* messenger) {
  if (messenger == nullptr) {
    return;
  }
  service_channel_close(&g_channel, &g_channel_open);
  g_channel = service_channel_open(messenger, kChannelName, HandleMethodCall,
                                   &g_channel_open);
}

void call_audio_shutdown(void) {
  service_channel_close(&g_channel, &g_channel_open);
}
