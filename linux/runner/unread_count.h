#ifndef LINUX_RUNNER_UNREAD_COUNT_H_
#define LINUX_RUNNER_UNREAD_COUNT_H_

#include <glib.h>

// Counts shown to the user, on the launcher and in the tray, lie in
// 0-9999: a larger count would not fit a badge, and a negative one means
// nothing unread.
constexpr gint64 kMaxUnreadCount = 9999;

// unread_count_clamp returns `count` clamped to 0-kMaxUnreadCount.
constexpr gint64 unread_count_clamp(gint64 count) {
  return count < 0 ? 0 : (count > kMaxUnreadCount ? kMaxUnreadCount : count);
}

#endif  // LINUX_RUNNER_UNREAD_COUNT_H_
