#pragma once

// The desktop session's start-at-log-on entry (freedesktop autostart):
// $XDG_CONFIG_HOME/autostart/<name>.desktop, default ~/.config/autostart.

#include <string>
#include <vector>

// The entry's path for `name` (without ".desktop"); empty when neither
// XDG_CONFIG_HOME nor HOME gives a folder.
std::string AutostartEntryPath(const std::string& name);

// Writes the entry so that the session runs `executable` with `arguments` at
// log-on, replacing an older one in one step. Returns 0 or an errno value
// (EINVAL for a path or argument that no desktop entry can carry: a control
// character or a relative executable).
int WriteAutostartEntry(const std::string& name, const std::string& displayName, const std::string& comment,
                        const std::string& executable, const std::vector<std::string>& arguments);

// Removes the entry; 0 also when there was none.
int RemoveAutostartEntry(const std::string& name);

// One argument quoted for a desktop entry's Exec key (the quoting rules of
// the Exec key, then the escapes of a string value).
std::string QuoteExecArgument(const std::string& argument);
