#include "platform/ThreadPriority.h"

#include <cerrno>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

CThreadPriority CallingThreadPriority()
{
    CThreadPriority priority;
    sched_param param{};
    if (pthread_getschedparam(pthread_self(), &priority.policy, &param) == 0)
        priority.realtimePriority = param.sched_priority;
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    priority.nice = errno == 0 ? nice : 0;
    return priority;
}

bool ApplyThreadPriority(pthread_t thread, pid_t threadId, const CThreadPriority& priority)
{
    // Policy first: leaving SCHED_IDLE is judged against the current nice
    // value, and a nice value set under SCHED_IDLE would not mean anything.
    sched_param param{};
    param.sched_priority = priority.realtimePriority;
    if (pthread_setschedparam(thread, priority.policy, &param) != 0)
        return false;
    return setpriority(PRIO_PROCESS, static_cast<id_t>(threadId), priority.nice) == 0;
}
