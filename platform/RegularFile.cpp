#include "platform/RegularFile.h"

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

std::string FileErrorText(int error)
{
    return error == kNotRegularFileError ? "not a regular file" : std::strerror(error);
}

int OpenRegularFile(const std::string& path, int flags, mode_t mode)
{
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK, mode);
    if (fd < 0)
        return -1;
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        const int error = S_ISREG(status.st_mode) || status.st_mode == 0 ? errno : kNotRegularFileError;
        ::close(fd);
        errno = error;
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

bool ReadRegularFile(const std::string& path, std::size_t maxBytes, std::string* content)
{
    content->clear();
    const int fd = OpenRegularFile(path, O_RDONLY);
    if (fd < 0)
        return false;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int error = errno;
            ::close(fd);
            errno = n < 0 ? error : 0;
            return n == 0;
        }
        if (content->size() + static_cast<std::size_t>(n) > maxBytes) {
            ::close(fd);
            content->clear();
            errno = EFBIG;
            return false;
        }
        content->append(buffer, static_cast<std::size_t>(n));
    }
}
