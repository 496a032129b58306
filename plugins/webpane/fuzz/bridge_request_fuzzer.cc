// Reads arbitrary bytes, under an arbitrary type, as the parameters of a
// bridge message from a web process (WebKit hands them over as a GVariant
// of whatever type the web process chose). A read must either refuse or
// give a request whose origin is valid UTF-8 and whose checks hold.
#include <cstdlib>
#include <cstring>

#include "extension/webpane_bridge_protocol.h"
#include "webpane_bridge_access.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first byte picks the type: mostly the request's own, sometimes one
  // spelled out in the following bytes up to a NUL.
  if (size == 0) {
    return 0;
  }
  const char* type = kBridgeRequestType;
  g_autofree gchar* spelled = nullptr;
  data++;
  size--;
  if (data[-1] & 1) {
    const auto* nul = static_cast<const uint8_t*>(memchr(data, 0, size));
    if (nul == nullptr) {
      return 0;
    }
    spelled = g_strndup(reinterpret_cast<const char*>(data), nul - data);
    size -= nul - data + 1;
    data = nul + 1;
    // A value always has a definite type ("*" and the like only match).
    if (!g_variant_type_string_is_valid(spelled) ||
        !g_variant_type_is_definite(G_VARIANT_TYPE(spelled))) {
      return 0;
    }
    type = spelled;
  }
  g_autoptr(GBytes) bytes = g_bytes_new(data, size);
  g_autoptr(GVariant) params = g_variant_ref_sink(
      g_variant_new_from_bytes(G_VARIANT_TYPE(type), bytes, FALSE));
  WebpaneBridgeRequest request;
  if (!webpane_bridge_request_read(params, &request)) {
    return 0;
  }
  if (request.origin == nullptr || request.message == nullptr ||
      !g_utf8_validate(request.origin, -1, nullptr)) {
    abort();
  }
  const gchar* none[] = {nullptr};
  if (!request.is_main_frame && !request.same_origin_as_main_frame &&
      webpane_bridge_admits(none, request)) {
    abort();
  }
  webpane_bridge_request_clear(&request);
  return 0;
}
