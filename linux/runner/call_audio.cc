/*
 * Answers one method call, getCurrentOutput, on its channel with a null success response;
 * call_audio_register opens the channel on the engine's messenger and call_audio_shutdown closes
 * it.
 */
#include "call_audio.h"

#include "service_channel.h"

namespace {

constexpr char kChannelName[] = "flutter_callkit_incoming";
constexpr char kGetCurrentOutputMethod[] = "getCurrentOutput";

ServiceChannel g_channel;

// Arguments are ignored, and every call gets the same null reply.
FlMethodResponse* GetCurrentOutput(FlValue* /*args*/) {
  // No output is reported on this desktop.
  g_autoptr(FlValue) none = fl_value_new_null();
  return FL_METHOD_RESPONSE(fl_method_success_response_new(none));
}

constexpr ServiceMethod kMethods[] = {
    {kGetCurrentOutputMethod, GetCurrentOutput},
};
const ServiceMethods kService = {
    kChannelName, "call_audio: failed to respond to method call", kMethods};

}  // namespace

void call_audio_register(FlBinaryMessenger* messenger) {
  if (messenger == nullptr) {
    return;
  }
  service_channel_open(&g_channel, messenger, &kService);
}

void call_audio_shutdown(void) {
  service_channel_close(&g_channel);
}
