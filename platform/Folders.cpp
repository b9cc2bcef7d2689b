#include "platform/Folders.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

std::string UserFolder(const char* variable, const char* underHome)
{
    const char* value = std::getenv(variable);
    if (value && value[0] == '/')
        return value;
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/')
        return std::string(home) + underHome;
    passwd entry;
    passwd* found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(::getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir
        && found->pw_dir[0] == '/')
        return std::string(found->pw_dir) + underHome;
    return {};
}

int MakeFolders(const std::string& folder)
{
    if (folder.empty())
        return ENOENT;
    for (size_t pos = 1;; ++pos) {
        pos = folder.find('/', pos);
        std::string prefix = pos == std::string::npos ? folder : folder.substr(0, pos);
        if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST)
            return errno;
        if (pos == std::string::npos)
            break;
    }
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0)
        return errno;
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

namespace {

// Whether `folder` (an absolute path) is "/" or contains the home folder.
bool ContainsHome(const std::string& folder)
{
    char resolved[PATH_MAX];
    if (!::realpath(folder.c_str(), resolved))
        return false; // gone or unreachable: nothing to protect
    const std::string real = resolved;
    if (real == "/")
        return true;
    const char* home = std::getenv("HOME");
    char homeResolved[PATH_MAX];
    std::string homeReal = home && *home && ::realpath(home, homeResolved) ? homeResolved : "";
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) {
        char own[PATH_MAX];
        if (homeReal.empty() && ::realpath(entry->pw_dir, own))
            homeReal = own;
    }
    return !homeReal.empty() && (homeReal == real || homeReal.compare(0, real.size() + 1, real + "/") == 0);
}

// Empties the directory open as `fd` (consumed) without following links.
int EmptyDirectory(int fd)
{
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        const int error = errno;
        ::close(fd);
        return error;
    }
    int firstError = 0;
    while (dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        if (::unlinkat(fd, name, 0) == 0)
            continue;
        if (errno != EISDIR && errno != EPERM) {
            firstError = firstError ? firstError : errno;
            continue;
        }
        // A real directory (O_NOFOLLOW refuses a link that slipped in since).
        const int child = ::openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        int error = child < 0 ? errno : EmptyDirectory(child);
        if (error == 0 && ::unlinkat(fd, name, AT_REMOVEDIR) != 0)
            error = errno;
        firstError = firstError ? firstError : error;
    }
    ::closedir(dir);
    return firstError;
}

// Whether a component of `path` is "." or "..": such a path names another
// folder than it seems to, and removing it at the end would miss.
bool HasDotComponent(const std::string& path)
{
    for (size_t start = 0; start <= path.size();) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string part = path.substr(start, end - start);
        if (part == "." || part == "..")
            return true;
        start = end + 1;
    }
    return false;
}

} // namespace

int DeleteFolderTree(const std::string& folder)
{
    if (folder.empty() || folder[0] != '/' || HasDotComponent(folder) || ContainsHome(folder))
        return EPERM;
    struct stat st;
    if (::lstat(folder.c_str(), &st) != 0)
        return errno == ENOENT ? 0 : errno;
    if (!S_ISDIR(st.st_mode))
        return ::unlink(folder.c_str()) == 0 ? 0 : errno;
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno;
    const int error = EmptyDirectory(fd);
    if (error != 0)
        return error;
    return ::rmdir(folder.c_str()) == 0 ? 0 : errno;
}
