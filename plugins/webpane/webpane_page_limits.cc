// The page stays inside its view: no fullscreen, new windows only where the
// page could go itself, and downloads only when somebody clicked for one.
#include "webpane_page_limits.h"

#include <cstring>

namespace {

// The page's latest navigations, newest first, so a download can be traced
// to the click that started it: WebKit's download carries only its request.
// A handful is enough, as a download follows its navigation's decision at
// once (or its response, for a download the server asked for).
constexpr char kNavigationsKey[] = "webpane-navigations";
constexpr guint kNavigationsKept = 8;

struct Navigation {
  gchar* uri;
  gboolean user_gesture;
};

void NavigationFree(gpointer data) {
  auto* navigation = static_cast<Navigation*>(data);
  g_free(navigation->uri);
  g_free(navigation);
}

void NavigationsFree(gpointer data) {
  g_queue_free_full(static_cast<GQueue*>(data), NavigationFree);
}

GQueue* NavigationsOf(WebKitWebView* web_view) {
  return static_cast<GQueue*>(
      g_object_get_data(G_OBJECT(web_view), kNavigationsKey));
}

// Called before the view's own policy handler; decides nothing.
gboolean RecordNavigationCb(WebKitWebView* web_view,
                            WebKitPolicyDecision* decision,
                            WebKitPolicyDecisionType type,
                            gpointer) {
  WebKitNavigationAction* action = webpane_navigation_action_of(decision, type);
  const gchar* uri =
      action != nullptr ? webpane_navigation_uri(action) : nullptr;
  GQueue* navigations = NavigationsOf(web_view);
  if (uri == nullptr || navigations == nullptr) {
    return FALSE;
  }
  auto* navigation = g_new0(Navigation, 1);
  navigation->uri = g_strdup(uri);
  navigation->user_gesture = webkit_navigation_action_is_user_gesture(action);
  g_queue_push_head(navigations, navigation);
  while (g_queue_get_length(navigations) > kNavigationsKept) {
    NavigationFree(g_queue_pop_tail(navigations));
  }
  return FALSE;
}

// A committed page starts with no clicks to its name: a click that led to a
// page is not a click for a download that page's scripts start later.
void ForgetNavigationsCb(WebKitWebView* web_view,
                         WebKitLoadEvent event,
                         gpointer) {
  GQueue* navigations = NavigationsOf(web_view);
  if (event == WEBKIT_LOAD_COMMITTED && navigations != nullptr) {
    g_queue_clear_full(navigations, NavigationFree);
  }
}

// The page asked for fullscreen. Left to WebKit, the host's whole window
// goes fullscreen, and a view destroyed in that state takes the host down
// with it; handled here, WebKit fails the page's request instead.
gboolean RefuseFullscreenCb(WebKitWebView*, gpointer) {
  return TRUE;
}

void OpenedInPageCb(GObject* source, GAsyncResult* result, gpointer) {
  g_autoptr(GError) error = nullptr;
  g_autoptr(JSCValue) value =
      webkit_web_view_call_async_javascript_function_finish(
          WEBKIT_WEB_VIEW(source), result, &error);
  if (value == nullptr) {
    g_debug("webpane: a new window's target was not followed: %s",
            error != nullptr ? error->message : "unknown");
  }
}

gboolean SchemeIsLocal(WebKitSecurityManager* security, const gchar* uri) {
  g_autofree gchar* scheme = uri != nullptr ? g_uri_parse_scheme(uri) : nullptr;
  if (scheme == nullptr) {
    return FALSE;
  }
  return g_ascii_strcasecmp(scheme, "file") == 0 ||
         (security != nullptr &&
          webkit_security_manager_uri_scheme_is_local(security, scheme));
}

}  // namespace

WebKitNavigationAction* webpane_navigation_action_of(
    WebKitPolicyDecision* decision,
    WebKitPolicyDecisionType type) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return nullptr;
  }
  return webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
}

const gchar* webpane_navigation_uri(WebKitNavigationAction* action) {
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  return request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
}

void webpane_page_limits_attach(WebKitWebView* web_view) {
  g_object_set_data_full(G_OBJECT(web_view), kNavigationsKey, g_queue_new(),
                         NavigationsFree);
  g_signal_connect(web_view, "decide-policy", G_CALLBACK(RecordNavigationCb),
                   nullptr);
  g_signal_connect(web_view, "load-changed", G_CALLBACK(ForgetNavigationsCb),
                   nullptr);
  // Without the setting the page's request fails; the handler stays for
  // any road to fullscreen the setting does not close.
  webkit_settings_set_enable_fullscreen(webkit_web_view_get_settings(web_view),
                                        FALSE);
  g_signal_connect(web_view, "enter-fullscreen", G_CALLBACK(RefuseFullscreenCb),
                   nullptr);
}

gboolean webpane_new_window_target_allowed(WebKitSecurityManager* security,
                                           const gchar* page_uri,
                                           const gchar* target) {
  g_autofree gchar* scheme =
      target != nullptr ? g_uri_parse_scheme(target) : nullptr;
  if (scheme == nullptr || g_ascii_strcasecmp(scheme, "javascript") == 0) {
    return FALSE;
  }
  return !SchemeIsLocal(security, target) || SchemeIsLocal(security, page_uri);
}

void webpane_open_in_page(WebKitWebView* web_view, const gchar* target) {
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(
      webkit_web_view_get_context(web_view));
  if (!webpane_new_window_target_allowed(
          security, webkit_web_view_get_uri(web_view), target)) {
    g_debug("webpane: refused a new window's target %s", target);
    return;
  }
  // Without JavaScript no script of ours runs in the page either; then
  // only a click on a link or a form can want a new window, and WebKit has
  // checked that against the page (and Dart, under the navigation policy,
  // decided it) before asking for the window.
  if (!webkit_settings_get_enable_javascript(
          webkit_web_view_get_settings(web_view))) {
    webkit_web_view_load_uri(web_view, target);
    return;
  }
  // The page's own navigation, not a load of the app's: WebKit checks it
  // against the page's origin, and it reaches "decide-policy" before the
  // view's URI changes.
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert(&arguments, "target", "s", target);
  webkit_web_view_call_async_javascript_function(
      web_view, "location.assign(target);", -1, g_variant_dict_end(&arguments),
      nullptr, nullptr, nullptr, OpenedInPageCb, nullptr);
}

gboolean webpane_download_was_requested(WebKitWebView* web_view,
                                        WebKitDownload* download) {
  WebKitURIRequest* request = webkit_download_get_request(download);
  const gchar* uri =
      request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  GQueue* navigations = web_view != nullptr ? NavigationsOf(web_view) : nullptr;
  if (uri == nullptr || navigations == nullptr) {
    return FALSE;
  }
  for (GList* l = navigations->head; l != nullptr; l = l->next) {
    auto* navigation = static_cast<Navigation*>(l->data);
    if (strcmp(navigation->uri, uri) == 0) {
      gboolean user_gesture = navigation->user_gesture;
      // One click, one download.
      g_queue_delete_link(navigations, l);
      NavigationFree(navigation);
      return user_gesture;
    }
  }
  return FALSE;
}
