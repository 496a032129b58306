// The exported entry points (besides the buffer finalizers, finalizers.cc).
// Each is a thin shell: nothing thrown below may cross the C boundary.
#include <climits>
#include <cstdlib>
#include <exception>
#include <new>

#include "api/operation_table.h"
#include "bridge/dart_api.h"
#include "bridge/dart_message.h"
#include "bridge/dart_objects.h"
#include "bridge/dispatch.h"
#include "bridge/post.h"
#include "bridge/shared_state.h"
#include "velmo_core.h"
#include "wire/arguments.h"
#include "wire/heap_bytes.h"

namespace bridge = velmo::bridge;
namespace wire = velmo::wire;

namespace {

// Called by the Dart side when one of its isolates shuts down.
void ShutdownUser() {
  // Each call removes one user. When the last user is removed, posting switches to a function that
  // drops messages.
  bridge::RemoveShutdownUser();
}

// Frees a message tree: strings, arrays (recursively, then the pointer array) and plain typed
// data, then the node itself.
void FreeMessage(bridge::DartMessage* message) {
  if (message == nullptr) {
    return;
  }
  switch (message->kind) {
    case bridge::kDartString:
      std::free(const_cast<char*>(message->value.as_string));
      break;
    case bridge::kDartArray:
      for (intptr_t i = 0; i < message->value.as_array.length; i++) {
        FreeMessage(message->value.as_array.values[i]);
      }
      std::free(message->value.as_array.values);
      break;
    // An unknown element type yields a size of 0 here.
    case bridge::kDartTypedData:
      // Plain typed data owns its elements: length x element size bytes.
      wire::ReleaseBytes(
          const_cast<uint8_t*>(message->value.as_typed_data.values),
          static_cast<size_t>(message->value.as_typed_data.length) *
              bridge::ElementSize(message->value.as_typed_data.type));
      break;
    default: break;  // external typed data is released by its own finalizer
  }
  std::free(message);
}

}  // namespace

extern "C" {

EngineSyncReply engine_dispatch_sync(int32_t op,
                                     uint8_t* args,
                                     int32_t args_cap,
                                     int32_t args_len) {
  wire::OwnedBytes reply =
      bridge::DispatchSync(op, wire::Arguments(args, args_cap, args_len));
  // DispatchSync keeps replies below 2^31 bytes.
  int32_t len = static_cast<int32_t>(reply.size());
  // The reply's bytes leave OwnedBytes for the caller, who frees them with engine_free_sync_reply
  // and the same length.
  return EngineSyncReply{reply.Release(), len};
}

void engine_dispatch_async(int32_t op,
                           int64_t reply_port,
                           uint8_t* args,
                           int32_t args_cap,
                           int32_t args_len) {
  bridge::DispatchAsync(op, reply_port,
                        wire::Arguments(args, args_cap, args_len));
}

void engine_free_sync_reply(uint8_t* data, int32_t len) {
  // Only positive lengths are released, so an empty reply frees nothing.
  if (len > 0) {
    wire::ReleaseBytes(data, static_cast<size_t>(len));
  }
}

void engine_free_sync_reply_object(EngineDartMessage* boxed) {
  FreeMessage(reinterpret_cast<bridge::DartMessage*>(boxed));
}

uint8_t* engine_bytes_new(int32_t len) {
  // Negative lengths give null; a zero length is passed on to AllocateZeroed.
  if (len < 0) {
    return nullptr;
  }
  return wire::AllocateZeroed(static_cast<size_t>(len));
}

uint8_t* engine_bytes_resize(uint8_t* data, int32_t old_len, int32_t new_len) {
  if (old_len < 0 || new_len < 0) {
    return nullptr;
  }
  // Shrinking to zero releases the old bytes and returns kEmptyPlaceholder instead of
  // reallocating.
  if (new_len == 0) {
    wire::ReleaseBytes(data, static_cast<size_t>(old_len));
    return wire::kEmptyPlaceholder;
  }
  return wire::Reallocate(data, static_cast<size_t>(old_len),
                          static_cast<size_t>(new_len));
}

void engine_bytes_free(uint8_t* data, int32_t len) {
  if (len > 0) {
    wire::ReleaseBytes(data, static_cast<size_t>(len));
  }
}

int32_t engine_content_hash(void) {
  return static_cast<int32_t>(velmo::api::kContentHash);
}

// Binds the Dart API functions that dart_objects.cc looks up, and returns the status from
// BindDartApi.
int32_t engine_init_dart_api(const EngineDartApiRecord* api) {
  return bridge::BindDartApi(
      reinterpret_cast<const bridge::DartApiRecord*>(api));
}

void engine_set_post_function(EnginePostFunction post) {
  bridge::SetPostFunction(post);
}

// Counts one more user and returns ShutdownUser. Each call of the returned callback removes one
// user, so it should be called once per creation.
void (*engine_create_shutdown_callback(void))(void) {
  bridge::AddShutdownUser();
  return &ShutdownUser;
}

void engine_deliver_callback_output(int32_t call_id,
                                    uint8_t* data,
                                    int32_t cap,
                                    int32_t len) {
  // Failures are only logged as a warning, because nothing may be thrown across the C boundary and
  // there is no reply port to post a fault to.
  wire::Arguments output(data, cap, len);
  try {
    bridge::EnsureSharedState().callbacks.Deliver(call_id, std::move(output));
  } catch (const std::exception& e) {
    bridge::EmitWarning(e.what());
  } catch (...) {
    bridge::EmitWarning("engine_deliver_callback_output failed");
  }
}

void* engine_hold_dart_object(void* object, int64_t port) {
  // Returns a token with one reference, or null when the Dart API is unbound or allocation fails.
  return bridge::HoldDartObject(object, port);
}

void* engine_take_dart_object(void* token) {
  return bridge::TakeDartObject(static_cast<bridge::DartObjectToken*>(token));
}

// Takes the box whose address a release on another isolate posted to the port, and deletes both
// its handle and the box.
void engine_drop_dart_object(void* boxed) {
  bridge::DropDartObject(static_cast<bridge::DartObjectBox*>(boxed));
}

}  // extern "C"
