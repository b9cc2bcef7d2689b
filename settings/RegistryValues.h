#pragma once

// Reading and writing the settings' values in an open registry key, with the
// checks every settings record applies. A failed read leaves the target
// untouched, so it keeps its default.

#include "store/Registry.h"

#include <cstdint>
#include <string>

namespace settings_registry {

// Text: accepted only as REG_SZ or REG_EXPAND_SZ, of any length, of even
// byte length and ending with a NUL unit. The text is what comes before the
// first NUL.
bool ReadText(HKEY key, const char* name, std::u16string* text);

// Number: the value's four bytes, whatever its type; a value of any other
// size is refused.
bool ReadNumber(HKEY key, const char* name, std::int32_t* number);

// Eight bytes, whatever the type.
bool ReadNumber64(HKEY key, const char* name, std::uint64_t* number);

// REG_SZ with the terminating NUL counted in the length. Each write gives
// the store's status (ERROR_SUCCESS when the value is stored).
LSTATUS WriteText(HKEY key, const char* name, const std::u16string& text);
LSTATUS WriteNumber(HKEY key, const char* name, std::int32_t number);    // REG_DWORD
LSTATUS WriteNumber64(HKEY key, const char* name, std::uint64_t number); // REG_QWORD

// Keeps the first failure of a series of writes in *first.
inline void KeepFirstFailure(LSTATUS* first, LSTATUS status)
{
    if (*first == ERROR_SUCCESS)
        *first = status;
}

// "%s\Display%d": the key of configuration `index` (1-based) below `root`.
std::string DisplayKeyPath(const std::string& root, int index);

// Access for creating the settings' keys: read, create sub-key, set value.
constexpr std::uint32_t kWriteAccess = KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE;

} // namespace settings_registry
