// The built libvelmo_core.so itself, loaded as the Dart side loads it: by
// path, symbols looked up by name.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "velmo_core.h"

namespace {

// Each test opens the library afresh. RTLD_NOW binds every undefined symbol during dlopen, so an
// unresolved dependency fails SetUp rather than a later call. RTLD_LOCAL keeps the library's
// symbols out of the global namespace.
class CoreSharedLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    handle_ = dlopen(VELMO_CORE_PATH, RTLD_NOW | RTLD_LOCAL);
    // A failed ASSERT in SetUp skips the test body, and dlerror supplies the loader's reason.
    ASSERT_NE(handle_, nullptr) << dlerror();
  }
  void TearDown() override {
    // TearDown still runs after a failed SetUp, when handle_ is still null.
    if (handle_ != nullptr) {
      dlclose(handle_);
    }
  }
  // Casts dlsym's untyped result to the function pointer type F. An unknown name yields a null F,
  // which callers check before calling.
  template <class F>
  F Symbol(const char* name) {
    return reinterpret_cast<F>(dlsym(handle_, name));
  }

  void* handle_ = nullptr;
};

TEST_F(CoreSharedLibrary, ExportsEveryEntryPoint) {
  const char* kNames[] = {
      "engine_dispatch_sync",
      "engine_dispatch_async",
      "engine_free_sync_reply",
      "engine_free_sync_reply_object",
      "engine_bytes_new",
      "engine_bytes_resize",
      "engine_bytes_free",
      "engine_content_hash",
      "engine_init_dart_api",
      "engine_set_post_function",
      "engine_create_shutdown_callback",
      "engine_deliver_callback_output",
      "engine_hold_dart_object",
      "engine_take_dart_object",
      "engine_drop_dart_object",
      "engine_release_buffer_u8",
      "engine_release_buffer_u16",
      "engine_release_buffer_u32",
      "engine_release_buffer_u64",
      "engine_release_buffer_i8",
      "engine_release_buffer_i16",
      "engine_release_buffer_i32",
      "engine_release_buffer_i64",
      "engine_release_buffer_f32",
      "engine_release_buffer_f64",
  };
  for (const char* name : kNames) {
    EXPECT_NE(dlsym(handle_, name), nullptr) << name;
  }
  // A name that is not one of the entry points must not resolve, so the exported table is limited
  // to the list above.
  EXPECT_EQ(dlsym(handle_, "_ZN5velmo3api13FindOperationEi"), nullptr);
}

TEST_F(CoreSharedLibrary, SignedAndFloatFinalizersAreTheSameFunctions) {
  const struct {
    const char* alias;
    const char* body;
  } kAliases[] = {
      {"engine_release_buffer_i8", "engine_release_buffer_u8"},
      {"engine_release_buffer_i16", "engine_release_buffer_u16"},
      {"engine_release_buffer_i32", "engine_release_buffer_u32"},
      {"engine_release_buffer_f32", "engine_release_buffer_u32"},
      {"engine_release_buffer_i64", "engine_release_buffer_u64"},
      {"engine_release_buffer_f64", "engine_release_buffer_u64"},
  };
  for (const auto& a : kAliases) {
    SCOPED_TRACE(a.alias);
    EXPECT_EQ(dlsym(handle_, a.alias), dlsym(handle_, a.body));
  }
  // If every lookup returned null, each aliased pair above would compare equal. Requiring the u8
  // and u16 bodies to differ rules that out.
  EXPECT_NE(dlsym(handle_, "engine_release_buffer_u8"),
            dlsym(handle_, "engine_release_buffer_u16"));
}

TEST_F(CoreSharedLibrary, SynchronousRoundTrip) {
  // Called through the header's types: a look-alike reply struct would be
  // another function type, which the function sanitizer rightly refuses.
  using Reply = EngineSyncReply;
  auto bytes_new = Symbol<uint8_t* (*)(int32_t)>("engine_bytes_new");
  auto dispatch =
      Symbol<decltype(&engine_dispatch_sync)>("engine_dispatch_sync");
  auto free_reply =
      Symbol<void (*)(uint8_t*, int32_t)>("engine_free_sync_reply");
  auto hash = Symbol<int32_t (*)()>("engine_content_hash");
  // All four lookups must succeed before any is called.
  ASSERT_TRUE(bytes_new && dispatch && free_reply && hash);
  EXPECT_EQ(hash(), -1904832224);

  uint8_t* args = bytes_new(5);
  const uint8_t kArgs[] = {1, 0, 0, 0, 0x33};
  std::copy(std::begin(kArgs), std::end(kArgs), args);
  // Operation 1 with a 5-byte buffer whose capacity and data length are both 5. The test never
  // frees args itself, only the reply, through free_reply with the reply's own length.
  Reply reply = dispatch(1, args, 5, 5);
  EXPECT_EQ(std::vector<uint8_t>(reply.data, reply.data + reply.len),
            (std::vector<uint8_t>{0, 3}));
  free_reply(reply.data, reply.len);
}

}  // namespace
