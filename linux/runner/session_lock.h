#ifndef LINUX_RUNNER_SESSION_LOCK_H_
#define LINUX_RUNNER_SESSION_LOCK_H_

#include <glib.h>

// Whether the user's session is locked, so that a window that is still the
// active one behind the lock screen does not count as seen. logind's
// "LockedHint" of our session decides where logind gives one; otherwise
// the screen saver's org.freedesktop.ScreenSaver "GetActive" and
// "ActiveChanged". Both are followed in the background, so asking never
// waits on a bus.

// session_lock_start begins following both (once, until stop). Without
// either bus or service the session counts as unlocked.
void session_lock_start(void);

// session_lock_is_locked returns whether the session is locked as far as
// last heard.
gboolean session_lock_is_locked(void);

// session_lock_stop cancels what is under way and forgets everything.
// Safe to call twice.
void session_lock_stop(void);

#endif  // LINUX_RUNNER_SESSION_LOCK_H_
