#pragma once

// One test of the running test executable in a fresh process: for a changed
// environment, or for privileges dropped to the user "nobody" when the tests
// run as root. The child's suite ends in "Child" (CTest never lists those)
// and skips itself unless InChildTest() says it runs as such a child.

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace lumora_test {

// The child's exit status (0 when its test passed), or -1.
inline int RunTestInChild(const std::string& test, const std::vector<std::string>& environment, bool unprivileged)
{
    char self[PATH_MAX] = {};
    if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0)
        return -1;
    const std::string filter = "--gtest_filter=" + test;
    const pid_t child = fork();
    if (child == 0) {
        for (const std::string& variable : environment)
            putenv(strdup(variable.c_str()));
        setenv("LUMORA_TEST_CHILD", "1", 1);
        if (unprivileged && geteuid() == 0) {
            const gid_t nobody = 65534;
            if (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0)
                _exit(126);
        }
        execl(self, self, filter.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline bool InChildTest() { return std::getenv("LUMORA_TEST_CHILD") != nullptr; }

} // namespace lumora_test
