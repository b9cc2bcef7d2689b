#pragma once

// The current user's registry, kept in one readable text file:
// $XDG_CONFIG_HOME/lumora/registry.txt (default ~/.config/lumora/registry.txt).
//
// The calls mirror the Win32 ones the settings code was written against, with
// the same status codes, value types and byte layouts, so a reader can follow
// the code with the Win32 documentation at hand:
//   - key paths use backslashes ("SOFTWARE\\Lumora\\Display1"), with the
//     registry's limits of 255 characters a component and 512 levels
//     (ERROR_INVALID_PARAMETER beyond them);
//   - key and value names are case-insensitive (ASCII letters) and keep the
//     case they were created with;
//   - REG_SZ data is UTF-16LE bytes including the terminating NUL, REG_DWORD
//     four bytes little-endian, REG_QWORD eight; whatever bytes are stored
//     come back unchanged, even a REG_SZ of odd length;
//   - names are passed as UTF-8.
//
// Every change is one locked read-modify-write of the file (flock on
// "registry.lock", temporary file, fsync, rename, fsync of the folder), so
// concurrent writers lose nothing and readers never see a torn file. A
// "registry.txt" that is a symbolic link stays one: the file it points to
// is replaced the same way (temporary file and rename beside it).
//
// A damaged file is never lost and never silently lost track of: lines that
// cannot be read are skipped and the rest is used; a file larger than 4 MB
// is read as empty. Reading never changes the file; the first change made
// over a damaged file keeps the whole of it as
// "registry.txt.corrupt-<timestamp>" beside it. Each such finding is one
// line on standard error and a notice for RegTakeStoreNotices.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

using LSTATUS = long;

// Status codes, with Windows' numbers.
constexpr LSTATUS ERROR_SUCCESS = 0;
constexpr LSTATUS ERROR_FILE_NOT_FOUND = 2; // no such key or value
constexpr LSTATUS ERROR_ACCESS_DENIED = 5;  // store folder not writable, or read-only handle
constexpr LSTATUS ERROR_INVALID_HANDLE = 6;
constexpr LSTATUS ERROR_WRITE_PROTECT = 19; // the store's file system is read-only
constexpr LSTATUS ERROR_DISK_FULL = 112;    // no space (or quota) left for the store
constexpr LSTATUS ERROR_INVALID_PARAMETER = 87;
constexpr LSTATUS ERROR_MORE_DATA = 234;     // buffer too small; the size is reported
constexpr LSTATUS ERROR_NO_MORE_ITEMS = 259; // end of an enumeration
constexpr LSTATUS ERROR_CANTWRITE = 1013;    // any other failure to write the store

// Value types.
constexpr std::uint32_t REG_NONE = 0;
constexpr std::uint32_t REG_SZ = 1;
constexpr std::uint32_t REG_EXPAND_SZ = 2;
constexpr std::uint32_t REG_BINARY = 3;
constexpr std::uint32_t REG_DWORD = 4;
constexpr std::uint32_t REG_QWORD = 11;

// Options and access rights. Only the read/write distinction of the access
// mask matters here: a key opened without KEY_SET_VALUE / KEY_CREATE_SUB_KEY
// refuses changes with ERROR_ACCESS_DENIED.
constexpr std::uint32_t REG_OPTION_NON_VOLATILE = 0;
constexpr std::uint32_t KEY_QUERY_VALUE = 0x0001;
constexpr std::uint32_t KEY_SET_VALUE = 0x0002;
constexpr std::uint32_t KEY_CREATE_SUB_KEY = 0x0004;
constexpr std::uint32_t KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr std::uint32_t KEY_READ = 0x20019;
constexpr std::uint32_t KEY_WRITE = 0x20006;
constexpr std::uint32_t KEY_ALL_ACCESS = 0xF003F;

// Dispositions reported by RegCreateKeyEx.
constexpr std::uint32_t REG_CREATED_NEW_KEY = 1;
constexpr std::uint32_t REG_OPENED_EXISTING_KEY = 2;

struct RegKeyHandle;
using HKEY = RegKeyHandle*;

// The predefined root. It resolves its file from XDG_CONFIG_HOME (or HOME) at
// each call, so a test can point it elsewhere by changing the environment.
extern const HKEY HKEY_CURRENT_USER;

// A root handle for a store kept in `folder` (the file is folder +
// "/registry.txt"); for tests and tools. Close it with RegCloseKey.
HKEY RegOpenStoreAt(const std::string& folder);

// The folder HKEY_CURRENT_USER uses right now: $XDG_CONFIG_HOME/lumora, or
// $HOME/.config/lumora when XDG_CONFIG_HOME is unset or not absolute.
std::string RegDefaultStoreFolder();

// The folder the store of `key` is kept in (its file is "registry.txt"
// there); empty for a null handle. For messages that tell the user where
// the settings are.
std::string RegStoreFolderOf(HKEY key);

// Opens an existing key; ERROR_FILE_NOT_FOUND when it does not exist.
// An empty subKey opens `parent` again.
LSTATUS RegOpenKeyEx(HKEY parent, const std::string& subKey, std::uint32_t options, std::uint32_t access, HKEY* result);

// Opens a key, creating it and any missing parents. `disposition` may be null.
LSTATUS RegCreateKeyEx(HKEY parent, const std::string& subKey, std::uint32_t options, std::uint32_t access,
                       HKEY* result, std::uint32_t* disposition);

// Frees a handle; the predefined root ignores it.
LSTATUS RegCloseKey(HKEY key);

// Reads a value. `type` and `data` may be null. On entry *size is the buffer
// size in bytes (may be null only when data is null); on return it holds the
// value's size. A too small buffer gives ERROR_MORE_DATA and the needed size.
LSTATUS RegQueryValueEx(HKEY key, const std::string& valueName, std::uint32_t* type, void* data, std::uint32_t* size);

// Writes a value of any type; the bytes are stored exactly as given.
LSTATUS RegSetValueEx(HKEY key, const std::string& valueName, std::uint32_t type, const void* data, std::uint32_t size);

LSTATUS RegDeleteValue(HKEY key, const std::string& valueName);

// The index-th value of the key, in the order the values were first written;
// ERROR_NO_MORE_ITEMS past the end. Any out-parameter may be null.
LSTATUS RegEnumValue(HKEY key, std::uint32_t index, std::string* valueName, std::uint32_t* type,
                     std::vector<std::uint8_t>* data);

// Conveniences over the calls above for UTF-8 text and numbers. The text is
// stored as REG_SZ (UTF-16LE with its NUL); reading accepts REG_SZ and
// REG_EXPAND_SZ (not expanded) and fails with ERROR_INVALID_PARAMETER on
// anything else or on text that is not well-formed.
LSTATUS RegSetString(HKEY key, const std::string& valueName, const std::string& utf8);
LSTATUS RegGetString(HKEY key, const std::string& valueName, std::string* utf8);
LSTATUS RegSetDword(HKEY key, const std::string& valueName, std::uint32_t value);
// Accepts a four-byte value of any type, like the settings' reads.
LSTATUS RegGetDword(HKEY key, const std::string& valueName, std::uint32_t* value);

// Something the store found wrong with its file, for telling the user.
struct RegStoreNotice {
    enum class Kind {
        DamagedLines, // some lines could not be read; the others are used
        TooLarge,     // beyond the size limit: read as an empty store
        Unreadable,   // the file cannot be read (permissions): an empty store, nothing written
        KeptAside,    // a damaged file was kept under another name before a change replaced it
    };
    Kind kind = Kind::DamagedLines;
    std::string text; // one sentence; the file names in it are escaped for printing
};

// The notices the store of `root` (its folder as resolved now) collected in
// this process and did not hand out yet, oldest first; each comes once.
std::vector<RegStoreNotice> RegTakeStoreNotices(HKEY root);

// Closes a handle when it goes out of scope.
struct RegKeyCloser {
    void operator()(HKEY key) const { RegCloseKey(key); }
};
using UniqueHKEY = std::unique_ptr<RegKeyHandle, RegKeyCloser>;
