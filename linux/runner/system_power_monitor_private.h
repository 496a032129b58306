// The monitor record, for its tests. Not for other modules.
#ifndef LINUX_RUNNER_SYSTEM_POWER_MONITOR_PRIVATE_H_
#define LINUX_RUNNER_SYSTEM_POWER_MONITOR_PRIVATE_H_

#include "service_channel.h"
#include "system_power_monitor.h"

struct _SystemPowerMonitor {
  ServiceChannel channel;       // the host only sends on it
  GDBusConnection* connection;  // owned; NULL until the lookup succeeds
  GCancellable* cancellable;    // owned; cancels the pending lookup at free
  guint subscription_id;        // 0 when not subscribed
  // logind's delay lock on sleep: the descriptor it handed over (-1 when
  // none); closing it lets the computer go to sleep.
  int inhibitor_fd;
  bool inhibit_pending;  // an Inhibit call is under way
  bool sleeping;         // between PrepareForSleep(true) and (false)
  // While the Dart side has the lock to prepare for sleep: the limit on
  // its answer (0 when none), and what cancels the wait for that answer.
  guint release_id;
  GCancellable* answer_cancellable;
};

#endif  // LINUX_RUNNER_SYSTEM_POWER_MONITOR_PRIVATE_H_
