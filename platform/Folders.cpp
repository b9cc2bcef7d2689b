#include "platform/Folders.h"

#include <cerrno>

#include <sys/stat.h>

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
