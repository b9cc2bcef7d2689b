/*
 * Converts between typed values and the bytes kept in the registry store, low byte first and
 * assembled by shifts, so the stored form does not depend on the machine's byte order. The readers
 * return false and leave the caller's variable untouched when a value is missing or malformed, so
 * a default set beforehand survives. The writers pass on the store's status.
 */
#include "settings/RegistryValues.h"

#include <vector>

namespace settings_registry {

bool ReadText(HKEY key, const char* name, std::u16string* text)
{
    // Most texts fit the first buffer; a longer one (a deep path) is read in
    // full at the size the store reports, never taken for absent: a value
    // read as absent would be written back empty.
    std::vector<std::uint8_t> buffer(2048);
    std::uint32_t size = static_cast<std::uint32_t>(buffer.size());
    std::uint32_t type = REG_NONE;
    LSTATUS status = RegQueryValueEx(key, name, &type, buffer.data(), &size);
    // `size` goes in as the buffer's capacity and comes back as the length needed, which sizes the
    // second and last attempt.
    if (status == ERROR_MORE_DATA) {
        buffer.resize(size);
        status = RegQueryValueEx(key, name, &type, buffer.data(), &size);
    }
    if (status != ERROR_SUCCESS)
        return false;
    if (type != REG_SZ && type != REG_EXPAND_SZ)
        return false;
    if (size < 2 || size % 2 != 0)
        return false;
    const std::uint32_t units = size / 2;
    auto unit = [&](std::uint32_t i) { return static_cast<char16_t>(buffer[2 * i] | (buffer[2 * i + 1] << 8)); };
    // The last unit must be the terminator. The loop below stops at the first zero, so "ab", zero,
    // "cd", zero reads as "ab".
    if (unit(units - 1) != 0)
        return false;
    text->clear();
    for (std::uint32_t i = 0; i < units && unit(i) != 0; ++i)
        text->push_back(unit(i));
    return true;
}

bool ReadNumber(HKEY key, const char* name, std::int32_t* number)
{
    std::uint8_t bytes[4];
    std::uint32_t size = sizeof bytes;
    // A shorter value can be read successfully too, so the returned size must be exactly 4.
    if (RegQueryValueEx(key, name, nullptr, bytes, &size) != ERROR_SUCCESS || size != sizeof bytes) {
        return false;
    }
    // Bytes FE FF FF FF form 0xFFFFFFFE, which the signed cast turns into -2.
    const std::uint32_t value = static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8)
                                | (static_cast<std::uint32_t>(bytes[2]) << 16)
                                | (static_cast<std::uint32_t>(bytes[3]) << 24);
    *number = static_cast<std::int32_t>(value);
    return true;
}

bool ReadNumber64(HKEY key, const char* name, std::uint64_t* number)
{
    std::uint8_t bytes[8];
    std::uint32_t size = sizeof bytes;
    if (RegQueryValueEx(key, name, nullptr, bytes, &size) != ERROR_SUCCESS || size != sizeof bytes) {
        return false;
    }
    std::uint64_t value = 0;
    // Starts at the highest byte: 01 02 followed by zeros gives 0x0201, or 513.
    for (int i = 7; i >= 0; --i)
        value = (value << 8) | bytes[i];
    *number = value;
    return true;
}

LSTATUS WriteText(HKEY key, const char* name, const std::u16string& text)
{
    std::basic_string<std::uint8_t> bytes;
    for (char16_t c : text) {
        bytes.push_back(static_cast<std::uint8_t>(c & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    // ReadText refuses text without this terminator. Empty text is thus stored as two bytes and
    // reads back as empty, not as absent.
    bytes.push_back(0);
    bytes.push_back(0);
    return RegSetValueEx(key, name, REG_SZ, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}

LSTATUS WriteNumber(HKEY key, const char* name, std::int32_t number)
{
    // Shifting the unsigned form keeps the bit pattern of negative numbers, so ReadNumber gets the
    // same value back.
    const auto value = static_cast<std::uint32_t>(number);
    std::uint8_t bytes[4];
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
    return RegSetValueEx(key, name, REG_DWORD, bytes, sizeof bytes);
}

LSTATUS WriteNumber64(HKEY key, const char* name, std::uint64_t number)
{
    std::uint8_t bytes[8];
    for (int i = 0; i < 8; ++i)
        bytes[i] = static_cast<std::uint8_t>(number >> (8 * i));
    return RegSetValueEx(key, name, REG_QWORD, bytes, sizeof bytes);
}

std::string DisplayKeyPath(const std::string& root, int index) { return root + "\\Display" + std::to_string(index); }

} // namespace settings_registry
