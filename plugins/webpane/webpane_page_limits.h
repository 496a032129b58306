// What a page may not do beyond its own view: take the host window to
// fullscreen, load through a new window what it could not navigate to, or
// save a file nobody asked for. Internal to the library; main thread only.
#ifndef PLUGINS_WEBPANE_WEBPANE_PAGE_LIMITS_H_
#define PLUGINS_WEBPANE_WEBPANE_PAGE_LIMITS_H_

#include <webkit2/webkit2.h>

// webpane_navigation_action_of is the navigation action of a navigation or
// new-window decision, NULL for other decisions; webpane_navigation_uri is
// its request's URI, NULL when it has none.
WebKitNavigationAction* webpane_navigation_action_of(
    WebKitPolicyDecision* decision,
    WebKitPolicyDecisionType type);
const gchar* webpane_navigation_uri(WebKitNavigationAction* action);

// webpane_page_limits_attach refuses the page of `web_view` fullscreen and
// starts the bookkeeping of its navigations that
// webpane_download_was_requested reads. Call it before any other
// "decide-policy" handler is connected: a handler that decides stops the
// signal. Its handlers touch nothing but the web view and end with it.
void webpane_page_limits_attach(WebKitWebView* web_view);

// webpane_open_in_page goes to a new-window `target` by navigating the
// page's main frame to it, as the page itself would: WebKit's rules for the
// page's navigations and the view's navigation policy apply before anything
// loads. Targets no page navigation could reach from the current page are
// refused here. A page without JavaScript, where no script can navigate it,
// has the target loaded for it: only its links and forms ask for windows.
void webpane_open_in_page(WebKitWebView* web_view, const gchar* target);

// webpane_new_window_target_allowed is the rule webpane_open_in_page
// applies before WebKit's own: never a "javascript:" target (it would run in
// the main frame, whoever asked), and a target of a local scheme only from a
// page of a local scheme. `page_uri` NULL is a page with no URI yet.
gboolean webpane_new_window_target_allowed(WebKitSecurityManager* security,
                                           const gchar* page_uri,
                                           const gchar* target);

// webpane_download_was_requested tells whether `download` comes from a
// navigation of the page that a user gesture started (a click on a
// download link, not a script's click).
gboolean webpane_download_was_requested(WebKitWebView* web_view,
                                        WebKitDownload* download);

#endif  // PLUGINS_WEBPANE_WEBPANE_PAGE_LIMITS_H_
