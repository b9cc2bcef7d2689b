#include "platform/Autostart.h"

#include "platform/Folders.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

namespace {

bool HasControlCharacter(const std::string& text)
{
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f)
            return true;
    return false;
}

} // namespace

std::string AutostartEntryPath(const std::string& name)
{
    const std::string config = UserFolder("XDG_CONFIG_HOME", "/.config");
    return config.empty() ? std::string() : config + "/autostart/" + name + ".desktop";
}

std::string QuoteExecArgument(const std::string& argument)
{
    // Inside double quotes the Exec key wants ", `, $ and \ escaped with a
    // backslash, and a literal % doubled.
    std::string quoted = "\"";
    for (char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        if (c == '%')
            quoted += '%';
        quoted += c;
    }
    quoted += '"';
    // The key's value is a string, whose own escape doubles every backslash.
    std::string value;
    for (char c : quoted) {
        if (c == '\\')
            value += '\\';
        value += c;
    }
    return value;
}

int WriteAutostartEntry(const std::string& name, const std::string& displayName, const std::string& comment,
                        const std::string& executable, const std::vector<std::string>& arguments)
{
    const std::string path = AutostartEntryPath(name);
    if (path.empty())
        return ENOENT;
    if (executable.empty() || executable[0] != '/' || HasControlCharacter(executable)
        || HasControlCharacter(displayName) || HasControlCharacter(comment))
        return EINVAL;
    std::string exec = QuoteExecArgument(executable);
    for (const std::string& argument : arguments) {
        if (HasControlCharacter(argument))
            return EINVAL;
        exec += " " + QuoteExecArgument(argument);
    }
    const std::string text = "[Desktop Entry]\n"
                             "Type=Application\n"
                             "Name="
                             + displayName
                             + "\n"
                               "Comment="
                             + comment
                             + "\n"
                               "Exec="
                             + exec
                             + "\n"
                               "Icon="
                             + name
                             + "\n"
                               "Terminal=false\n"
                               "X-GNOME-Autostart-enabled=true\n";

    const std::string folder = path.substr(0, path.rfind('/'));
    if (const int error = MakeFolders(folder))
        return error;
    const std::string temporary = path + ".tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return errno;
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
    const int writeError = errno;
    ::close(fd);
    if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = written ? errno : writeError;
        ::unlink(temporary.c_str());
        return error ? error : EIO;
    }
    return 0;
}

int RemoveAutostartEntry(const std::string& name)
{
    const std::string path = AutostartEntryPath(name);
    if (path.empty())
        return ENOENT;
    return ::unlink(path.c_str()) == 0 || errno == ENOENT ? 0 : errno;
}
