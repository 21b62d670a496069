// Reaps the child processes nobody waits for, so that none stays behind as a
// zombie: one thread, started with the first such child, waits on a process
// descriptor per child and reaps each as it ends. The thread is stopped and
// joined when the process exits (children still running then are left to
// the system, as the process ends anyway).
#pragma once

#include <sys/types.h>

namespace quem {

// Hands a started child to the reaper. Where no process descriptor or no
// thread can be had, the child is reaped at the next hand-over instead.
void reap_when_ended(pid_t pid);

}  // namespace quem
