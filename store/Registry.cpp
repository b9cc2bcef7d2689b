/*
 * Turns Win32-style calls into reads and changes of the store file. A handle is only a folder, a
 * key path and a write flag, so a call on a key resolves the folder first and then looks the key
 * up again inside ReadStore or ModifyStore; a key can therefore be gone while a handle to it still
 * exists. The callbacks hand their findings back through captured locals. The string and dword
 * helpers add only the conversion to and from bytes and go through RegSetValueEx and
 * RegQueryValueEx.
 */
#include "store/Registry.h"

#include "store/RegistryFile.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <pwd.h>
#include <unistd.h>

// The Win32-style calls over the store's file (store/RegistryFile.h):
// handles, access rights, status codes and the Win32 buffer conventions.

using namespace registry_file;

struct RegKeyHandle {
    bool predefined = false;
    std::string folder; // empty for the predefined root: resolved per call
    std::string path;   // "" = root of the store
    // Fixed when the handle is made. RegSetValueEx and RegDeleteValue test it, and RegCreateKeyEx
    // tests the parent's when the key is missing.
    bool writable = false;
};

namespace {

RegKeyHandle currentUserRoot{true, "", "", true};

// Gives false for a null handle and leaves *folder alone. The environment is consulted only for
// the predefined root; other handles keep the folder they were opened with, even if
// XDG_CONFIG_HOME changes later.
bool Resolve(HKEY key, std::string* folder)
{
    if (!key)
        return false;
    *folder = key->predefined ? RegDefaultStoreFolder() : key->folder;
    return true;
}

// An empty side adds no backslash: "" and "SOFTWARE" give "SOFTWARE", while "SOFTWARE" and
// "Lumora" give "SOFTWARE\Lumora".
std::string JoinPath(const std::string& parent, const std::string& sub)
{
    if (parent.empty())
        return sub;
    if (sub.empty())
        return parent;
    return parent + "\\" + sub;
}

// Either right makes the handle writable for values and sub-keys alike. KEY_READ (0x20019) shares
// no bit with the mask 0x0006, KEY_WRITE (0x20006) shares both.
bool WantsWrite(std::uint32_t access) { return (access & (KEY_SET_VALUE | KEY_CREATE_SUB_KEY)) != 0; }

} // namespace

const HKEY HKEY_CURRENT_USER = &currentUserRoot;

std::string RegDefaultStoreFolder()
{
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && config[0] == '/')
        return std::string(config) + "/lumora";
    const char* home = std::getenv("HOME");
    std::string base;
    if (home && home[0] == '/') {
        base = home;
    } else {
        struct passwd pw;
        struct passwd* found = nullptr;
        char buf[4096];
        // A user without an entry gives 0 with found null, hence both tests. pw_dir points into
        // buf, so the text is copied to base while buf is still in scope.
        if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_dir) {
            base = found->pw_dir;
        }
    }
    return base + "/.config/lumora";
}

std::string RegStoreFolderOf(HKEY key)
{
    std::string folder;
    Resolve(key, &folder);
    return folder;
}

HKEY RegOpenStoreAt(const std::string& folder) { return new RegKeyHandle{false, folder, "", true}; }

namespace {

// The checks both key calls make before looking at the store: a result
// pointer, a usable parent, and a sub-key path within the limits. Gives the
// store folder and the full key path.
LSTATUS ResolveSubKey(HKEY parent, const std::string& subKey, HKEY* result, std::string* folder, std::string* path)
{
    if (!result)
        return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    // *result is null from here on, so a failed open or create leaves the caller no stale handle.
    if (!Resolve(parent, folder))
        return ERROR_INVALID_HANDLE;
    *path = JoinPath(parent->path, subKey);
    // The whole path, so a key below a deep parent keeps the depth limit.
    if (!subKey.empty() && !ValidKeyPath(*path))
        return ERROR_INVALID_PARAMETER;
    return ERROR_SUCCESS;
}

} // namespace

LSTATUS RegOpenKeyEx(HKEY parent, const std::string& subKey, std::uint32_t /*options*/, std::uint32_t access,
                     HKEY* result)
{
    std::string folder;
    std::string path;
    if (LSTATUS status = ResolveSubKey(parent, subKey, result, &folder, &path); status != ERROR_SUCCESS)
        return status;
    bool exists = false;
    ReadStore(folder, [&](const Hive& hive) { exists = KeyExists(hive, path); });
    if (!exists)
        return ERROR_FILE_NOT_FOUND;
    *result = new RegKeyHandle{false, folder, path, WantsWrite(access)};
    return ERROR_SUCCESS;
}

LSTATUS RegCreateKeyEx(HKEY parent, const std::string& subKey, std::uint32_t /*options*/, std::uint32_t access,
                       HKEY* result, std::uint32_t* disposition)
{
    std::string folder;
    std::string path;
    if (LSTATUS status = ResolveSubKey(parent, subKey, result, &folder, &path); status != ERROR_SUCCESS)
        return status;
    bool exists = false;
    // Looks before changing: opening a key that exists then needs neither a writable parent nor a
    // change to the file.
    ReadStore(folder, [&](const Hive& hive) { exists = KeyExists(hive, path); });
    bool created = false;
    if (!exists) {
        if (!parent->writable)
            return ERROR_ACCESS_DENIED;
        LSTATUS status = ModifyStore(folder, [&](Hive* hive) {
            created = EnsureKey(hive, path);
            return created;
        });
        if (status != ERROR_SUCCESS)
            return status;
    }
    if (disposition)
        *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    *result = new RegKeyHandle{false, folder, path, WantsWrite(access)};
    return ERROR_SUCCESS;
}

LSTATUS RegCloseKey(HKEY key)
{
    if (!key)
        return ERROR_INVALID_HANDLE;
    // The predefined root is a static object, not made with new, so it must not be deleted;
    // closing it still counts as success.
    if (!key->predefined)
        delete key;
    return ERROR_SUCCESS;
}

LSTATUS RegQueryValueEx(HKEY key, const std::string& valueName, std::uint32_t* type, void* data, std::uint32_t* size)
{
    std::string folder;
    if (!Resolve(key, &folder))
        return ERROR_INVALID_HANDLE;
    if (data && !size)
        return ERROR_INVALID_PARAMETER;
    // Stands unless the value is found, so a missing key and a missing value give the same status.
    LSTATUS status = ERROR_FILE_NOT_FOUND;
    ReadStore(folder, [&](const Hive& hive) {
        auto found = hive.find(Fold(key->path));
        if (found == hive.end())
            return;
        const Value* v = found->second.Find(valueName);
        if (!v)
            return;
        if (type)
            *type = v->type;
        std::uint32_t needed = static_cast<std::uint32_t>(v->data.size());
        status = ERROR_SUCCESS;
        if (data) {
            // Nothing is copied into a short buffer, but type and size are still reported: a
            // 4-byte buffer for an 8-byte value gives ERROR_MORE_DATA and *size 8.
            if (*size < needed) {
                status = ERROR_MORE_DATA;
            } else if (needed) {
                std::memcpy(data, v->data.data(), needed);
            }
        }
        if (size)
            *size = needed;
    });
    return status;
}

LSTATUS RegSetValueEx(HKEY key, const std::string& valueName, std::uint32_t type, const void* data, std::uint32_t size)
{
    std::string folder;
    if (!Resolve(key, &folder))
        return ERROR_INVALID_HANDLE;
    if (!key->writable)
        return ERROR_ACCESS_DENIED;
    if (!ValidValueName(valueName) || (size && !data))
        return ERROR_INVALID_PARAMETER;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::vector<std::uint8_t> copy(bytes, bytes + size);
    return ModifyStore(folder, [&](Hive* hive) {
        // The key may have vanished (store reset after damage): recreate it, as
        // the holder of a write handle means to write there.
        EnsureKey(hive, key->path);
        // Keys are filed under the folded path, the form the reads look up too. The move empties
        // copy, so this callback is good for one run.
        return (*hive)[Fold(key->path)].Set(Value{valueName, type, std::move(copy)});
    });
}

LSTATUS RegDeleteValue(HKEY key, const std::string& valueName)
{
    std::string folder;
    if (!Resolve(key, &folder))
        return ERROR_INVALID_HANDLE;
    if (!key->writable)
        return ERROR_ACCESS_DENIED;
    bool found = false;
    LSTATUS status = ModifyStore(folder, [&](Hive* hive) {
        auto k = hive->find(Fold(key->path));
        // A missing key ends the test before Erase is reached. Once ModifyStore has succeeded,
        // found also decides the status given to the caller.
        found = k != hive->end() && k->second.Erase(valueName);
        return found;
    });
    if (status != ERROR_SUCCESS)
        return status;
    return found ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

// Each call reads the store afresh and keeps no position, so values added or deleted between two
// calls show up in the next one.
LSTATUS RegEnumValue(HKEY key, std::uint32_t index, std::string* valueName, std::uint32_t* type,
                     std::vector<std::uint8_t>* data)
{
    std::string folder;
    if (!Resolve(key, &folder))
        return ERROR_INVALID_HANDLE;
    LSTATUS status = ERROR_NO_MORE_ITEMS;
    ReadStore(folder, [&](const Hive& hive) {
        auto found = hive.find(Fold(key->path));
        if (found == hive.end() || index >= found->second.Values().size())
            return;
        const Value& v = found->second.Values()[index];
        if (valueName)
            *valueName = v.name;
        if (type)
            *type = v.type;
        if (data)
            *data = v.data;
        status = ERROR_SUCCESS;
    });
    return status;
}

std::vector<RegStoreNotice> RegTakeStoreNotices(HKEY root)
{
    std::string folder;
    if (!Resolve(root, &folder))
        return {};
    return TakeStoreNotices(folder);
}

LSTATUS RegSetString(HKEY key, const std::string& valueName, const std::string& utf8)
{
    std::vector<std::uint8_t> bytes;
    if (!Utf8ToRegText(utf8, &bytes))
        return ERROR_INVALID_PARAMETER;
    return RegSetValueEx(key, valueName, REG_SZ, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}

LSTATUS RegGetString(HKEY key, const std::string& valueName, std::string* utf8)
{
    std::uint32_t type = REG_NONE;
    std::uint32_t size = 0;
    LSTATUS status = RegQueryValueEx(key, valueName, &type, nullptr, &size);
    if (status != ERROR_SUCCESS)
        return status;
    if (type != REG_SZ && type != REG_EXPAND_SZ)
        return ERROR_INVALID_PARAMETER;
    std::vector<std::uint8_t> bytes(size);
    // The value may grow between the two calls; ask again until it fits.
    while ((status = RegQueryValueEx(key, valueName, &type, bytes.data(), &size)) == ERROR_MORE_DATA) {
        // The failed call left the needed size in size, for example 10 where the buffer had 6.
        bytes.resize(size);
    }
    if (status != ERROR_SUCCESS)
        return status;
    // The value may also have shrunk, from 10 bytes to 6 say, and the cut drops the unused tail.
    // Its type may have changed too, so that is tested again below.
    bytes.resize(size);
    if ((type != REG_SZ && type != REG_EXPAND_SZ) || !RegTextToUtf8(bytes, utf8)) {
        return ERROR_INVALID_PARAMETER;
    }
    return ERROR_SUCCESS;
}

// Shifting puts the lowest byte first on any machine: 0x12345678 is stored as 78 56 34 12.
LSTATUS RegSetDword(HKEY key, const std::string& valueName, std::uint32_t value)
{
    std::uint8_t bytes[4];
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
    return RegSetValueEx(key, valueName, REG_DWORD, bytes, sizeof bytes);
}

LSTATUS RegGetDword(HKEY key, const std::string& valueName, std::uint32_t* value)
{
    std::uint8_t bytes[4];
    std::uint32_t size = sizeof bytes;
    LSTATUS status = RegQueryValueEx(key, valueName, nullptr, bytes, &size);
    if (status != ERROR_SUCCESS)
        return status;
    // A longer value has already failed with ERROR_MORE_DATA; this catches a shorter one. The top
    // byte is widened to unsigned before its shift, since 0x80 or more moved up 24 bits does not
    // fit a 32-bit int.
    if (size != sizeof bytes)
        return ERROR_INVALID_PARAMETER;
    *value = static_cast<std::uint32_t>(bytes[0] | (bytes[1] << 8) | (bytes[2] << 16))
             | (static_cast<std::uint32_t>(bytes[3]) << 24);
    return ERROR_SUCCESS;
}
