// The web process side of the script bridge. WebKit loads this library into
// every web process of a view that has a bridge; it gives each frame's
// window its `webkit.messageHandlers.<name>.postMessage` before any of the
// frame's scripts run, and sends each message to the view itself, together
// with what the frame is. The view, not the page, then decides whether the
// message reaches Dart.
//
// WebKit's own script message handler cannot be used for this: its message
// reaches the view without the frame, and a handler taken from a frame's
// earlier document posts as whatever that frame shows now.
#include <webkit2/webkit-web-extension.h>

#include <cstring>

#include "webpane_bridge_protocol.h"

namespace {

WebKitWebExtension* g_extension = nullptr;  // lives as long as the process
gchar* g_bridge_name = nullptr;

constexpr char kGoneText[] = "the page that sent this message is gone";
constexpr char kDroppedText[] = "the bridge request was dropped";

// Runs in the frame's own script world when its window is new, so it sees
// the built-ins as they come and keeps them: nothing the page redefines
// later changes what postMessage does. `send` is ours alone; the page only
// ever holds postMessage.
//
// A postMessage taken from an earlier document of a frame refuses to send:
// the window it reads from now shows another document, perhaps of another
// origin. The origin is the document's own ("null" when opaque), read when
// the message is posted (a sandbox given by a response header makes it
// opaque only after this runs); a frame is of the main frame's origin when
// it may reach the main frame's document.
constexpr char kSetUpScript[] = R"js((function (name, send) {
  'use strict';
  const win = window;
  const doc = win.document;
  const descriptor = Object.getOwnPropertyDescriptor;
  const originGetter = (descriptor(win, 'origin') ||
      descriptor(Object.getPrototypeOf(win), 'origin') || {}).get;
  const apply = Reflect.apply;
  const PromiseType = Promise;
  const ErrorType = Error;
  const gone = %s;
  function origin() {
    try {
      const text = apply(originGetter, win, []);
      return typeof text == 'string' ? text : 'null';
    } catch (e) {
      return 'null';
    }
  }
  function sameOriginAsMainFrame() {
    try {
      return win.top.document !== undefined;
    } catch (e) {
      return false;
    }
  }
  function text(value) {
    const converted = `${value}`;
    return typeof converted.toWellFormed == 'function' ?
        converted.toWellFormed() : converted;
  }
  function current() {
    try {
      return win.document === doc;
    } catch (e) {
      return false;  // the window now shows a document of another origin
    }
  }
  function postMessage(value) {
    if (!current())
      return PromiseType.reject(new ErrorType(gone));
    let message;
    try {
      message = text(value);
    } catch (e) {
      message = undefined;
    }
    const from = origin();
    const same = sameOriginAsMainFrame();
    return new PromiseType((resolve, reject) => send(
        message, from, same, resolve, reason => reject(new ErrorType(reason))));
  }
  const handlers = Object.create(null);
  handlers[name] = Object.freeze({postMessage});
  Object.defineProperty(win, 'webkit', {
    value: Object.freeze({messageHandlers: Object.freeze(handlers)}),
  });
}))js";

// Where a message of one frame came from; the frame may go before Dart
// answers, so only the page's id is kept.
struct FrameIdentity {
  guint64 page_id;
  gboolean is_main_frame;
};

// The page's promise, open until the view answers.
struct PendingMessage {
  JSCValue* resolve;
  JSCValue* reject;
};

void Settle(JSCValue* callback, JSCValue* value) {
  g_autoptr(JSCValue) ignored =
      jsc_value_function_call(callback, JSC_TYPE_VALUE, value, G_TYPE_NONE);
}

void Reject(JSCValue* reject, const gchar* text) {
  g_autoptr(JSCValue) reason =
      jsc_value_new_string(jsc_value_get_context(reject), text);
  Settle(reject, reason);
}

// Called with the view's answer: the text the promise resolves with, or
// the one it is rejected with.
void ReplyCb(GObject* source, GAsyncResult* result, gpointer data) {
  auto* pending = static_cast<PendingMessage*>(data);
  g_autoptr(GError) error = nullptr;
  g_autoptr(WebKitUserMessage) reply =
      webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source),
                                                  result, &error);
  GVariant* params =
      reply != nullptr ? webkit_user_message_get_parameters(reply) : nullptr;
  const gchar* name =
      reply != nullptr ? webkit_user_message_get_name(reply) : "";
  if (params != nullptr && strcmp(name, kBridgeResultMessage) == 0 &&
      g_variant_is_of_type(params, G_VARIANT_TYPE(kBridgeResultType))) {
    g_autoptr(GVariant) bytes = g_variant_get_child_value(params, 0);
    gsize length = 0;
    gconstpointer data_bytes = g_variant_get_fixed_array(bytes, &length, 1);
    g_autoptr(GBytes) text = g_bytes_new(data_bytes, length);
    g_autoptr(JSCValue) value = jsc_value_new_string_from_bytes(
        jsc_value_get_context(pending->resolve), text);
    Settle(pending->resolve, value);
  } else if (params != nullptr && strcmp(name, kBridgeErrorMessage) == 0 &&
             g_variant_is_of_type(params, G_VARIANT_TYPE(kBridgeErrorType))) {
    const gchar* text = nullptr;
    g_variant_get(params, "(&s)", &text);
    Reject(pending->reject, text);
  } else {
    Reject(pending->reject, kDroppedText);
  }
  g_object_unref(pending->resolve);
  g_object_unref(pending->reject);
  g_free(pending);
}

// `send` of the set-up script: one page message on its way to the view.
void SendCb(JSCValue* message,
            const gchar* origin,
            gboolean same_origin,
            JSCValue* resolve,
            JSCValue* reject,
            gpointer data) {
  auto* identity = static_cast<FrameIdentity*>(data);
  WebKitWebPage* page =
      webkit_web_extension_get_page(g_extension, identity->page_id);
  if (page == nullptr) {
    Reject(reject, kGoneText);
    return;
  }
  g_autoptr(GBytes) text = jsc_value_is_string(message)
                               ? jsc_value_to_string_as_bytes(message)
                               : g_bytes_new_static("{}", 2);
  // The same layout as kBridgeRequestType.
  GVariant* params = g_variant_new(
      "(@ays@b@b)",
      g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, text, TRUE),
      origin != nullptr ? origin : "null",
      g_variant_new_boolean(identity->is_main_frame),
      g_variant_new_boolean(same_origin));
  auto* pending = g_new0(PendingMessage, 1);
  pending->resolve = JSC_VALUE(g_object_ref(resolve));
  pending->reject = JSC_VALUE(g_object_ref(reject));
  webkit_web_page_send_message_to_view(
      page, webkit_user_message_new(kBridgeRequestMessage, params), nullptr,
      ReplyCb, pending);
}

// Called when a frame's window is (re)made for a new document, before any
// of its scripts.
void WindowObjectClearedCb(WebKitScriptWorld* world,
                           WebKitWebPage* page,
                           WebKitFrame* frame,
                           gpointer) {
  g_autoptr(JSCContext) context =
      webkit_frame_get_js_context_for_script_world(frame, world);
  auto* identity = g_new0(FrameIdentity, 1);
  identity->page_id = webkit_web_page_get_id(page);
  identity->is_main_frame = webkit_frame_is_main_frame(frame);
  g_autoptr(JSCValue) send = jsc_value_new_function(
      context, nullptr, G_CALLBACK(SendCb), identity, g_free, G_TYPE_NONE, 5,
      JSC_TYPE_VALUE, G_TYPE_STRING, G_TYPE_BOOLEAN, JSC_TYPE_VALUE,
      JSC_TYPE_VALUE);
  g_autofree gchar* gone = g_strdup_printf("'%s'", kGoneText);
  g_autofree gchar* source = g_strdup_printf(kSetUpScript, gone);
  g_autoptr(JSCValue) set_up = jsc_context_evaluate(context, source, -1);
  g_autoptr(JSCValue) done =
      set_up != nullptr && jsc_value_is_function(set_up)
          ? jsc_value_function_call(set_up, G_TYPE_STRING, g_bridge_name,
                                    JSC_TYPE_VALUE, send, G_TYPE_NONE)
          : nullptr;
  if (JSCException* exception = jsc_context_get_exception(context)) {
    g_warning("webpane: no bridge in a frame of %s: %s",
              webkit_frame_get_uri(frame),
              jsc_exception_get_message(exception));
    jsc_context_clear_exception(context);
  }
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(
    WebKitWebExtension* extension,
    const GVariant* user_data) {
  auto* data = const_cast<GVariant*>(user_data);
  if (data == nullptr ||
      !g_variant_is_of_type(data, G_VARIANT_TYPE(kExtensionDataType))) {
    return;
  }
  g_variant_get(data, "(s)", &g_bridge_name);
  if (g_bridge_name[0] == '\0') {
    return;
  }
  g_extension = extension;
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(WindowObjectClearedCb), nullptr);
}
