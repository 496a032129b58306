/*
 * Takes in velmo: links and routes them to the Dart side. Before the first takePending call, links
 * are queued in g_pending, up to eight, and any beyond that are dropped. That call empties the
 * queue and sets g_listening. After it, each link goes out at once as an open call.
 * external_link_shutdown resets both, so a later register starts with an empty queue and not
 * listening.
 */
#include "external_link.h"

#include <cstring>

#include "service_channel.h"

namespace {

constexpr char kChannelName[] = "com.velmo.pro/external_link";
constexpr char kTakePendingMethod[] = "takePending";
constexpr char kOpenMethod[] = "open";
constexpr char kScheme[] = "velmo:";
constexpr size_t kMaxLinkBytes = 2048;
constexpr guint kMaxPending = 8;

ServiceChannel g_channel;
GPtrArray* g_pending = nullptr;  // owned strings, oldest first
gboolean g_listening = FALSE;

FlMethodResponse* method_call_cb(FlValue* /*args*/) {
  // Listening is set even when the queue is empty, so every later link goes straight out.
  g_listening = TRUE;
  g_autoptr(FlValue) links = fl_value_new_list();
  if (g_pending != nullptr) {
    for (guint i = 0; i < g_pending->len; i++) {
      fl_value_append_take(links, fl_value_new_string(static_cast<const gchar*>(
                                      g_ptr_array_index(g_pending, i))));
    }
    // Setting the size to zero frees the strings through g_free but keeps the array for later
    // links.
    g_ptr_array_set_size(g_pending, 0);
  }
  return FL_METHOD_RESPONSE(fl_method_success_response_new(links));
}

constexpr ServiceMethod kMethods[] = {
    {kTakePendingMethod, method_call_cb},
};
const ServiceMethods kService = {
    kChannelName, "external_link: failed to respond to method call", kMethods};

}  // namespace

gboolean external_link_is_velmo(const gchar* link) {
  if (link == nullptr) {
    return FALSE;
  }
  const size_t prefix_len = strlen(kScheme);
  // strnlen: a link far over the limit need not be measured in full.
  const size_t len = strnlen(link, kMaxLinkBytes + 1);
  // "velmo:" alone has length 6, equal to the prefix, and fails; "VELMO:x" passes.
  return len > prefix_len && len <= kMaxLinkBytes &&
         g_ascii_strncasecmp(link, kScheme, prefix_len) == 0;
}

const gchar* external_link_in_arguments(gchar** arguments) {
  if (arguments == nullptr) {
    return nullptr;
  }
  for (gchar** a = arguments; *a != nullptr; a++) {
    if (external_link_is_velmo(*a)) {
      return *a;
    }
  }
  return nullptr;
}

void external_link_receive(const gchar* link) {
  if (!external_link_is_velmo(link)) {
    return;
  }
  // A link that arrives while listening but with the channel closed is queued for the next
  // takePending.
  if (g_listening && g_channel.open) {
    g_autoptr(FlValue) value = fl_value_new_string(link);
    service_channel_invoke(&g_channel, kOpenMethod, value);
    return;
  }
  if (g_pending == nullptr) {
    g_pending = g_ptr_array_new_with_free_func(g_free);
  }
  if (g_pending->len < kMaxPending) {
    g_ptr_array_add(g_pending, g_strdup(link));
  }
}

void external_link_register(FlBinaryMessenger* messenger) {
  if (messenger == nullptr) {
    return;
  }
  service_channel_open(&g_channel, messenger, &kService);
}

void external_link_shutdown(void) {
  service_channel_close(&g_channel);
  g_clear_pointer(&g_pending, g_ptr_array_unref);
  g_listening = FALSE;
}
