#pragma once

#include <pthread.h>
#include <sys/types.h>

// A thread's scheduling priority on Linux: its policy (SCHED_OTHER,
// SCHED_BATCH, SCHED_IDLE, or a real-time one with its priority) and its
// nice value, which Linux keeps per thread.
struct CThreadPriority {
    int policy = 0;
    int realtimePriority = 0;
    int nice = 0;

    bool operator==(const CThreadPriority& other) const
    {
        return policy == other.policy && realtimePriority == other.realtimePriority && nice == other.nice;
    }
    bool operator!=(const CThreadPriority& other) const { return !(*this == other); }
};

CThreadPriority CallingThreadPriority();

// Gives the thread (its handle and kernel thread id) that priority. Lowering
// always works; raising it again (leaving SCHED_IDLE, a lower nice value)
// needs CAP_SYS_NICE or a generous RLIMIT_NICE, so an ordinary user's process
// gets false here and must move the work to a thread that already has the
// wanted priority.
bool ApplyThreadPriority(pthread_t thread, pid_t threadId, const CThreadPriority& priority);
