/*
 * Reads integers of either byte order at given offsets of a byte buffer. The multi-byte reads go
 * through Has and return false when the bytes are not all there, leaving the output value
 * untouched, so a caller can preset a default. The reader only points at the buffer, which must
 * outlive it.
 */
#pragma once

// A bounded view over a picture's bytes: every read checks the remaining
// length, so a header can say what it likes.

#include <cstddef>
#include <cstdint>
#include <cstring>

class ByteReader {
public:
    ByteReader(const unsigned char* data, std::size_t size) : m_data(data), m_size(size) {}

    std::size_t Size() const { return m_size; }
    const unsigned char* Data() const { return m_data; }
    // Written without at + length, which could wrap. With size 10, offset 8 and length 4, it
    // compares 4 with the 2 bytes left and fails.
    bool Has(std::size_t at, std::size_t length) const { return at <= m_size && length <= m_size - at; }
    bool Matches(std::size_t at, const char* text, std::size_t length) const
    {
        return Has(at, length) && std::memcmp(m_data + at, text, length) == 0;
    }
    // Does no length check: the caller must have established the range with Has.
    unsigned char Byte(std::size_t at) const { return m_data[at]; }

    // The bytes 12 34 (hex) read as 0x1234 here and as 0x3412 in Le16.
    bool Be16(std::size_t at, std::uint32_t* v) const
    {
        if (!Has(at, 2))
            return false;
        *v = (std::uint32_t(m_data[at]) << 8) | m_data[at + 1];
        return true;
    }
    bool Be32(std::size_t at, std::uint32_t* v) const
    {
        if (!Has(at, 4))
            return false;
        *v = (std::uint32_t(m_data[at]) << 24) | (std::uint32_t(m_data[at + 1]) << 16)
             | (std::uint32_t(m_data[at + 2]) << 8) | m_data[at + 3];
        return true;
    }
    bool Le16(std::size_t at, std::uint32_t* v) const
    {
        if (!Has(at, 2))
            return false;
        *v = m_data[at] | (std::uint32_t(m_data[at + 1]) << 8);
        return true;
    }
    bool Le32(std::size_t at, std::uint32_t* v) const
    {
        if (!Has(at, 4))
            return false;
        *v = m_data[at] | (std::uint32_t(m_data[at + 1]) << 8) | (std::uint32_t(m_data[at + 2]) << 16)
             | (std::uint32_t(m_data[at + 3]) << 24);
        return true;
    }
    bool Le64(std::size_t at, std::uint64_t* v) const
    {
        std::uint32_t low, high;
        // Both halves go to locals first, so a failed second half does not leave a half-written
        // result.
        if (!Le32(at, &low) || !Le32(at + 4, &high))
            return false;
        *v = (std::uint64_t(high) << 32) | low;
        return true;
    }
    bool Be64(std::size_t at, std::uint64_t* v) const
    {
        std::uint32_t low, high;
        if (!Be32(at, &high) || !Be32(at + 4, &low))
            return false;
        *v = (std::uint64_t(high) << 32) | low;
        return true;
    }

private:
    const unsigned char* m_data;
    std::size_t m_size;
};
