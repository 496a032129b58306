// A web view's life after attach: the WebKit objects it is built from, and
// everything its page tells Dart or asks Dart to decide.
#include "webpane_view.h"

#include <cstring>

#include "extension/webpane_bridge_protocol.h"
#include "webpane_bridge_access.h"
#include "webpane_page_limits.h"
#include "webpane_web_process.h"

namespace {

constexpr char kOnTitleChangedMethod[] = "onTitleChanged";
constexpr char kOnUrlChangedMethod[] = "onUrlChanged";
constexpr char kOnLoadFinishedMethod[] = "onLoadFinished";
constexpr char kOnLoadFailedMethod[] = "onLoadFailed";
constexpr char kOnWebProcessTerminatedMethod[] = "onWebProcessTerminated";
constexpr char kOnBridgeRequestMethod[] = "onBridgeRequest";
constexpr char kOnNavigationRequestMethod[] = "onNavigationRequest";

constexpr char kNotAdmittedText[] =
    "the bridge is not open to this frame's origin";

// A navigation WebKit waits on until Dart answers "onNavigationRequest".
// The reply handler frees it; the view only ever borrows it.
struct PendingDecision {
  WebpaneView* view;               // cleared when the view goes first
  WebKitPolicyDecision* decision;  // cleared once decided
};

// Text from a page (titles, URIs) always as valid UTF-8: Dart's codec
// decodes strictly.
gchar* ValidUtf8(const gchar* text) {
  if (text == nullptr) {
    return nullptr;
  }
  return g_utf8_validate(text, -1, nullptr) ? g_strdup(text)
                                            : g_utf8_make_valid(text, -1);
}

// A map for Dart with the view's id and one more string entry.
FlValue* EventArgs(WebpaneView* view, const gchar* key, const gchar* value) {
  FlValue* args = fl_value_new_map();
  fl_value_set_string_take(args, "id", fl_value_new_string(view->id));
  if (key != nullptr) {
    g_autofree gchar* text = ValidUtf8(value != nullptr ? value : "");
    fl_value_set_string_take(args, key, fl_value_new_string(text));
  }
  return args;
}

// The channel to talk to Dart on, while the view and its plug-in still have
// one.
FlMethodChannel* ChannelOf(WebpaneView* view) {
  if (view->plugin == nullptr) {
    return nullptr;
  }
  return webpane_plugin_get_channel(view->plugin);
}

// Sends `method` to Dart without waiting for a reply; takes `args`.
void Notify(WebpaneView* view, const gchar* method, FlValue* args) {
  g_autoptr(FlValue) owned = args;
  FlMethodChannel* channel = ChannelOf(view);
  if (channel != nullptr) {
    fl_method_channel_invoke_method(channel, method, owned, nullptr, nullptr,
                                    nullptr);
  }
}

// Called when the page's title changes.
void TitleChangedCb(WebKitWebView* web_view, GParamSpec*, gpointer data) {
  auto* view = static_cast<WebpaneView*>(data);
  const gchar* title = webkit_web_view_get_title(web_view);
  if (title != nullptr) {
    Notify(view, kOnTitleChangedMethod, EventArgs(view, "title", title));
  }
}

// Called when the view's URI changes.
void UriChangedCb(WebKitWebView* web_view, GParamSpec*, gpointer data) {
  auto* view = static_cast<WebpaneView*>(data);
  const gchar* uri = webkit_web_view_get_uri(web_view);
  if (uri != nullptr) {
    Notify(view, kOnUrlChangedMethod, EventArgs(view, "url", uri));
  }
}

// Called at every stage of a load; only the end of one is reported.
void LoadChangedCb(WebKitWebView* web_view,
                   WebKitLoadEvent event,
                   gpointer data) {
  auto* view = static_cast<WebpaneView*>(data);
  if (event == WEBKIT_LOAD_FINISHED) {
    Notify(view, kOnLoadFinishedMethod,
           EventArgs(view, "url", webkit_web_view_get_uri(web_view)));
  }
}

// Called when a load fails. With the navigation policy on, Dart shows what
// it wants, so WebKit's own error page is suppressed.
gboolean LoadFailedCb(WebKitWebView*,
                      WebKitLoadEvent,
                      gchar* failing_uri,
                      GError* error,
                      gpointer data) {
  auto* view = static_cast<WebpaneView*>(data);
  if (webpane_load_failure_is_reported(error)) {
    FlValue* args = EventArgs(view, "url", failing_uri);
    if (error != nullptr) {
      fl_value_set_string_take(args, "error", webpane_load_error_value(error));
    }
    Notify(view, kOnLoadFailedMethod, args);
  }
  return view->navigation_policy;
}

// Called when the view's web process ends (crash, kill, memory pressure).
// The view stays as it is; Dart decides whether to reload or detach.
void WebProcessTerminatedCb(WebKitWebView*,
                            WebKitWebProcessTerminationReason reason,
                            gpointer data) {
  auto* view = static_cast<WebpaneView*>(data);
  Notify(view, kOnWebProcessTerminatedMethod,
         EventArgs(view, "reason", webpane_termination_reason_name(reason)));
}

// Camera or microphone only: a screen capture also arrives as a user-media
// request, and media capture was granted for devices, not for the screen.
gboolean IsCameraOrMicrophoneRequest(WebKitPermissionRequest* request) {
  if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    return FALSE;
  }
  auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
  if (webkit_user_media_permission_is_for_display_device(media)) {
    return FALSE;
  }
  return webkit_user_media_permission_is_for_audio_device(media) ||
         webkit_user_media_permission_is_for_video_device(media);
}

// Called when the page asks for a permission.
gboolean PermissionRequestCb(WebKitWebView*,
                             WebKitPermissionRequest* request,
                             gpointer data) {
  auto* view = static_cast<WebpaneView*>(data);
  if (view->media_capture && IsCameraOrMicrophoneRequest(request)) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

// Called when the page wants a new window: the embedding has room for one
// view only, so the page goes to the target itself, if it may.
GtkWidget* CreateCb(WebKitWebView* web_view,
                    WebKitNavigationAction* action,
                    gpointer) {
  const gchar* uri = webpane_navigation_uri(action);
  if (uri != nullptr && uri[0] != '\0') {
    webpane_open_in_page(web_view, uri);
  }
  return nullptr;
}

// Called with Dart's reply to "onNavigationRequest". Runs exactly once per
// request, also after the view is gone, and frees the pending decision.
void NavigationReplyCb(GObject* source, GAsyncResult* result, gpointer data) {
  auto* pending = static_cast<PendingDecision*>(data);
  g_autoptr(GError) error = nullptr;
  g_autoptr(FlMethodResponse) response = fl_method_channel_invoke_method_finish(
      FL_METHOD_CHANNEL(source), result, &error);
  if (pending->decision != nullptr) {
    if (webpane_navigation_reply_allows(response)) {
      webkit_policy_decision_use(pending->decision);
    } else {
      webkit_policy_decision_ignore(pending->decision);
    }
    g_clear_object(&pending->decision);
  }
  if (pending->view != nullptr) {
    pending->view->pending_decisions =
        g_list_remove(pending->view->pending_decisions, pending);
  }
  g_free(pending);
}

// A response the server means to be saved, not shown.
gboolean IsAttachment(WebKitURIResponse* response) {
  SoupMessageHeaders* headers =
      response != nullptr ? webkit_uri_response_get_http_headers(response)
                          : nullptr;
  if (headers == nullptr) {
    return FALSE;
  }
  g_autofree char* disposition = nullptr;
  if (!soup_message_headers_get_content_disposition(headers, &disposition,
                                                    nullptr)) {
    return FALSE;
  }
  return g_ascii_strcasecmp(disposition, "attachment") == 0;
}

// Called when a download is about to start in the view's context: a link
// with the download attribute, whether clicked or clicked by a script,
// becomes one once Dart has allowed the navigation, and no decision before
// that tells it apart. With the navigation policy on, nothing is saved;
// without it, only what a user's click started.
void DownloadStartedCb(WebKitWebContext*,
                       WebKitDownload* download,
                       gpointer data) {
  auto* view = static_cast<WebpaneView*>(data);
  if (view->navigation_policy ||
      !webpane_download_was_requested(view->web_view, download)) {
    webkit_download_cancel(download);
  }
}

// Called when WebKit needs a policy decision. Only with the navigation policy
// on: navigations wait for Dart; responses WebKit cannot show, or that are
// sent to be saved, are dropped.
gboolean DecidePolicyCb(WebKitWebView*,
                        WebKitPolicyDecision* decision,
                        WebKitPolicyDecisionType type,
                        gpointer data) {
  auto* view = static_cast<WebpaneView*>(data);
  FlMethodChannel* channel = ChannelOf(view);
  if (!view->navigation_policy || channel == nullptr) {
    return FALSE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (webkit_response_policy_decision_is_mime_type_supported(
            response_decision) &&
        !IsAttachment(
            webkit_response_policy_decision_get_response(response_decision))) {
      webkit_policy_decision_use(decision);
    } else {
      webkit_policy_decision_ignore(decision);
    }
    return TRUE;
  }
  WebKitNavigationAction* action = webpane_navigation_action_of(decision, type);
  if (action == nullptr) {
    return FALSE;
  }
  FlValue* args = EventArgs(view, "url", webpane_navigation_uri(action));
  fl_value_set_string_take(
      args, "isUserInitiated",
      fl_value_new_bool(webpane_navigation_is_user_initiated(action)));

  auto* pending = g_new0(PendingDecision, 1);
  pending->view = view;
  pending->decision = WEBKIT_POLICY_DECISION(g_object_ref(decision));
  view->pending_decisions = g_list_prepend(view->pending_decisions, pending);
  fl_method_channel_invoke_method(channel, kOnNavigationRequestMethod, args,
                                  nullptr, NavigationReplyCb, pending);
  fl_value_unref(args);
  return TRUE;
}

// Answers a bridge message in the page: its promise resolves with `result`
// or, with `error` given, is rejected with that text.
void ReplyToPage(WebKitUserMessage* message,
                 const gchar* error,
                 const std::string& result) {
  GVariant* params =
      error != nullptr
          ? g_variant_new(kBridgeErrorType, error)
          : g_variant_new("(@ay)", g_variant_new_fixed_array(
                                       G_VARIANT_TYPE_BYTE, result.data(),
                                       result.size(), 1));
  webkit_user_message_send_reply(
      message, webkit_user_message_new(error != nullptr ? kBridgeErrorMessage
                                                        : kBridgeResultMessage,
                                       params));
}

// Called with every message of the view's web processes. A bridge message
// comes from the extension with its frame; it reaches Dart only when that
// frame may use the bridge, and its promise stays open until Dart answers
// with "bridgeReply".
gboolean UserMessageCb(WebKitWebView*,
                       WebKitUserMessage* message,
                       gpointer data) {
  auto* view = static_cast<WebpaneView*>(data);
  if (g_strcmp0(webkit_user_message_get_name(message), kBridgeRequestMessage) !=
      0) {
    return FALSE;
  }
  WebpaneBridgeRequest request;
  if (!webpane_bridge_request_read(webkit_user_message_get_parameters(message),
                                   &request)) {
    return FALSE;
  }
  if (!webpane_bridge_admits(view->bridge_origins, request)) {
    g_debug("webpane: a bridge message from %s was refused", request.origin);
    ReplyToPage(message, kNotAdmittedText, {});
    webpane_bridge_request_clear(&request);
    return TRUE;
  }

  gchar* request_id = g_strdup_printf("req_%u", view->next_request);
  view->next_request++;  // unsigned: wraps
  FlValue* args = EventArgs(view, "requestId", request_id);
  gsize length = 0;
  const auto* bytes =
      static_cast<const gchar*>(g_bytes_get_data(request.message, &length));
  std::string text = webpane_valid_utf8(bytes, length);
  // The message may hold NULs, which only the channel's codec carries.
  WebpaneCodec* codec = ChannelOf(view) != nullptr
                            ? webpane_plugin_get_codec(view->plugin)
                            : nullptr;
  fl_value_set_string_take(
      args, "message",
      codec != nullptr ? webpane_codec_new_text(codec, text.data(), text.size())
                       : fl_value_new_string(text.c_str()));
  fl_value_set_string_take(args, "origin", fl_value_new_string(request.origin));
  fl_value_set_string_take(args, "isMainFrame",
                           fl_value_new_bool(request.is_main_frame));
  g_hash_table_insert(view->pending_requests, request_id,
                      g_object_ref(message));
  webpane_bridge_request_clear(&request);
  Notify(view, kOnBridgeRequestMethod, args);
  return TRUE;
}

const gchar* NonEmpty(const gchar* text) {
  return text != nullptr && text[0] != '\0' ? text : nullptr;
}

}  // namespace

WebpaneView* webpane_view_new(WebpanePlugin* plugin,
                              const WebpaneViewOptions& options) {
  auto* view = g_new0(WebpaneView, 1);
  view->plugin = plugin;
  view->id = g_strdup(options.id);
  // request id -> the extension's message, answered by "bridgeReply";
  // one dropped unanswered rejects the page's promise.
  view->pending_requests =
      g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_object_unref);
  view->x = options.x;
  view->y = options.y;
  view->width = options.width;
  view->height = options.height;
  view->navigation_policy = options.navigation_policy;
  view->media_capture = options.media_capture;
  view->bridge_origins =
      options.bridge_origins != nullptr
          ? g_strdupv(const_cast<gchar**>(options.bridge_origins))
          : g_new0(gchar*, 1);

  view->content_manager = webkit_user_content_manager_new();
  if (const gchar* source = NonEmpty(options.user_script)) {
    WebKitUserScript* script = webkit_user_script_new(
        source, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(view->content_manager, script);
    webkit_user_script_unref(script);
  }

  gboolean bridge = FALSE;
  WebKitWebContext* context =
      webpane_web_context_new(NonEmpty(options.bridge_name), &bridge);
  view->web_view = WEBKIT_WEB_VIEW(g_object_ref_sink(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                   "user-content-manager", view->content_manager, nullptr)));
  webpane_page_limits_attach(view->web_view);
  g_signal_connect(context, "download-started", G_CALLBACK(DownloadStartedCb),
                   view);
  g_object_unref(context);
  if (bridge) {
    g_signal_connect(view->web_view, "user-message-received",
                     G_CALLBACK(UserMessageCb), view);
  }

  WebKitSettings* settings = webkit_web_view_get_settings(view->web_view);
  webkit_settings_set_enable_javascript(settings, options.javascript_enabled);
  webkit_settings_set_enable_media_stream(settings, options.media_capture);
  webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
  webkit_settings_set_javascript_can_access_clipboard(settings,
                                                      options.allows_clipboard);
  if (const gchar* agent = NonEmpty(options.user_agent)) {
    webkit_settings_set_user_agent(settings, agent);
  }
  // Composited drawing loses the rows of a view that sticks out past the
  // top or bottom of the window: it clips as if the window's origin were at
  // the bottom, so as many rows as stick out go black at the other edge.
  // Drawing without compositing places the visible part right.
  webkit_settings_set_hardware_acceleration_policy(
      settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  g_signal_connect(view->web_view, "notify::title", G_CALLBACK(TitleChangedCb),
                   view);
  g_signal_connect(view->web_view, "notify::uri", G_CALLBACK(UriChangedCb),
                   view);
  g_signal_connect(view->web_view, "load-changed", G_CALLBACK(LoadChangedCb),
                   view);
  g_signal_connect(view->web_view, "permission-request",
                   G_CALLBACK(PermissionRequestCb), view);
  g_signal_connect(view->web_view, "create", G_CALLBACK(CreateCb), view);
  g_signal_connect(view->web_view, "load-failed", G_CALLBACK(LoadFailedCb),
                   view);
  g_signal_connect(view->web_view, "web-process-terminated",
                   G_CALLBACK(WebProcessTerminatedCb), view);
  g_signal_connect(view->web_view, "decide-policy", G_CALLBACK(DecidePolicyCb),
                   view);
  return view;
}

void webpane_view_free(WebpaneView* view) {
  if (view == nullptr) {
    return;
  }
  // Ignoring a decision below moves the view's URI back at once; a view on
  // its way out tells Dart nothing more.
  view->plugin = nullptr;
  for (GList* l = view->pending_decisions; l != nullptr; l = l->next) {
    auto* pending = static_cast<PendingDecision*>(l->data);
    pending->view = nullptr;
    if (pending->decision != nullptr) {
      webkit_policy_decision_ignore(pending->decision);
      g_clear_object(&pending->decision);
    }
  }
  g_clear_pointer(&view->pending_decisions, g_list_free);

  if (view->content_manager != nullptr) {
    g_signal_handlers_disconnect_by_data(view->content_manager, view);
    g_clear_object(&view->content_manager);
  }

  WebKitWebView* web_view =
      static_cast<WebKitWebView*>(g_steal_pointer(&view->web_view));
  if (web_view != nullptr) {
    g_signal_handlers_disconnect_by_data(webkit_web_view_get_context(web_view),
                                         view);
    g_signal_handlers_disconnect_by_data(web_view, view);
    gtk_widget_destroy(GTK_WIDGET(web_view));
    g_object_unref(web_view);
  }

  g_clear_pointer(&view->pending_requests, g_hash_table_destroy);
  g_clear_pointer(&view->bridge_origins, g_strfreev);
  g_clear_pointer(&view->id, g_free);
  g_free(view);
}

void webpane_view_load(WebpaneView* view, const gchar* url, const gchar* html) {
  if (view->web_view == nullptr) {
    return;
  }
  if (html != nullptr) {
    webkit_web_view_load_html(view->web_view, html, "about:blank");
  } else if (url != nullptr) {
    webkit_web_view_load_uri(view->web_view, url);
  }
}

void webpane_view_bridge_reply(WebpaneView* view,
                               const gchar* request_id,
                               const WebpaneText& error,
                               const WebpaneText& result) {
  auto* message = static_cast<WebKitUserMessage*>(
      g_hash_table_lookup(view->pending_requests, request_id));
  if (message == nullptr) {
    return;
  }
  if (error.text != nullptr) {
    // The page's error keeps the text only up to a NUL; U+FFFD in its place
    // keeps the rest.
    std::string text = webpane_valid_utf8(error.text, error.length);
    std::string shown;
    for (char c : text) {
      if (c == '\0') {
        shown += "\xef\xbf\xbd";
      } else {
        shown.push_back(c);
      }
    }
    ReplyToPage(message, shown.c_str(), {});
  } else {
    ReplyToPage(message, nullptr,
                result.text != nullptr
                    ? webpane_valid_utf8(result.text, result.length)
                    : std::string("null"));
  }
  g_hash_table_remove(view->pending_requests, request_id);
}

std::string webpane_valid_utf8(const gchar* text, gsize length) {
  std::string out;
  const gchar* end = text + length;
  for (const gchar* p = text; p < end;) {
    const auto* nul = static_cast<const gchar*>(memchr(p, '\0', end - p));
    const gchar* stop = nul != nullptr ? nul : end;
    if (g_utf8_validate_len(p, stop - p, nullptr)) {
      out.append(p, stop - p);
    } else {
      g_autofree gchar* valid = g_utf8_make_valid(p, stop - p);
      out += valid;
    }
    if (nul == nullptr) {
      break;
    }
    out.push_back('\0');
    p = nul + 1;
  }
  return out;
}

gboolean webpane_load_failure_is_reported(const GError* error) {
  if (error == nullptr) {
    return TRUE;
  }
  if (error->domain == WEBKIT_NETWORK_ERROR &&
      error->code == WEBKIT_NETWORK_ERROR_CANCELLED) {
    return FALSE;
  }
  if (error->domain == WEBKIT_POLICY_ERROR &&
      error->code ==
          WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) {
    return FALSE;
  }
  return TRUE;
}

gboolean webpane_navigation_reply_allows(FlMethodResponse* response) {
  if (response == nullptr || !FL_IS_METHOD_SUCCESS_RESPONSE(response)) {
    return FALSE;
  }
  FlValue* value = fl_method_success_response_get_result(
      FL_METHOD_SUCCESS_RESPONSE(response));
  return value != nullptr && fl_value_get_type(value) == FL_VALUE_TYPE_BOOL &&
         fl_value_get_bool(value);
}

gboolean webpane_navigation_is_user_initiated(WebKitNavigationAction* action) {
  // A script's a.click() is a link click too; only a user's has a gesture.
  return webkit_navigation_action_get_navigation_type(action) ==
             WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
         webkit_navigation_action_is_user_gesture(action);
}

FlValue* webpane_load_error_value(const GError* error) {
  FlValue* value = fl_value_new_map();
  fl_value_set_string_take(
      value, "domain", fl_value_new_string(g_quark_to_string(error->domain)));
  fl_value_set_string_take(value, "code", fl_value_new_int(error->code));
  g_autofree gchar* message =
      ValidUtf8(error->message != nullptr ? error->message : "");
  fl_value_set_string_take(value, "message", fl_value_new_string(message));
  return value;
}

const gchar* webpane_termination_reason_name(
    WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED: return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "exceededMemoryLimit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return "terminatedByApi";
  }
  return "crashed";
}
