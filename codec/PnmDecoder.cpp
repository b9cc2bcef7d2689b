#include "codec/FormatDecoders.h"

#include "codec/ByteReader.h"

#include <vector>

// The Netpbm formats: bitmaps (P1, P4; 1 is black), grey maps (P2, P5) and
// pixel maps (P3, P6) in ASCII or binary, and PAM (P7) with one to four
// channels (grey, grey and alpha, RGB, RGB and alpha; a PAM bitmap has 1 for
// white). Samples above 255 are two bytes, big-endian; every sample is
// scaled from its maximum value to 8 bits.

namespace {

class CSampleReader {
public:
    CSampleReader(const ByteReader& bytes, std::size_t at, bool ascii, bool wide)
        : m_bytes(bytes), m_at(at), m_ascii(ascii), m_wide(wide)
    {
    }

    // The next sample; false when the data ends first or holds no number.
    bool Next(std::uint32_t* value, bool singleDigit = false)
    {
        if (!m_ascii) {
            if (m_wide)
                return m_bytes.Be16(Advance(2), value);
            if (!m_bytes.Has(m_at, 1))
                return false;
            *value = m_bytes.Byte(m_at++);
            return true;
        }
        while (m_bytes.Has(m_at, 1) && !IsDigit(m_bytes.Byte(m_at))) {
            const unsigned char c = m_bytes.Byte(m_at);
            if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '\v' && c != '\f')
                return false;
            ++m_at;
        }
        std::uint32_t number = 0;
        int digits = 0;
        while (m_bytes.Has(m_at, 1) && IsDigit(m_bytes.Byte(m_at)) && digits < (singleDigit ? 1 : 6)) {
            number = number * 10 + (m_bytes.Byte(m_at++) - '0');
            ++digits;
        }
        *value = number;
        return digits > 0;
    }

    // Binary bitmaps: the next row's bytes, eight pixels each.
    const unsigned char* Bits(std::size_t bytes)
    {
        const std::size_t at = m_at;
        m_at += bytes;
        return m_bytes.Has(at, bytes) ? m_bytes.Data() + at : nullptr;
    }

private:
    static bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
    std::size_t Advance(std::size_t length)
    {
        const std::size_t at = m_at;
        m_at += length;
        return at;
    }

    const ByteReader& m_bytes;
    std::size_t m_at;
    bool m_ascii;
    bool m_wide;
};

} // namespace

bool DecodePnm(const DecodeJob& job, CDecodedImage& out, std::string* why)
{
    const ByteReader b(job.data, job.size);
    const ImageHeaderInfo& header = job.header;
    const unsigned char kind = b.Byte(1);
    const std::uint32_t maxValue = header.maxSampleValue;
    const bool ascii = kind >= '1' && kind <= '3';
    const bool pbm = kind == '1' || kind == '4';
    const int channels = static_cast<int>(header.channels);
    const int width = static_cast<int>(header.width);
    const int height = static_cast<int>(header.height);
    static const RowLayout kLayouts[] = {RowLayout::Gray, RowLayout::GrayAlpha, RowLayout::Rgb, RowLayout::Rgba};
    const RowLayout layout = kLayouts[channels - 1];

    if (!out.Create(width, height)) {
        *why = "not enough memory to decode it";
        return false;
    }
    CSampleReader samples(b, header.pixelOffset, ascii, maxValue > 255);
    std::vector<unsigned char> row(std::size_t(width) * channels);
    for (int y = 0; y < height; ++y) {
        if (kind == '4') {
            const unsigned char* bits = samples.Bits((std::size_t(width) + 7) / 8);
            if (!bits) {
                *why = DamagedData("the pixel rows end early");
                return false;
            }
            for (int x = 0; x < width; ++x)
                row[x] = (bits[x / 8] >> (7 - x % 8)) & 1 ? 0 : 255;
        } else {
            for (std::size_t i = 0; i < row.size(); ++i) {
                std::uint32_t value;
                if (!samples.Next(&value, kind == '1')) {
                    *why = DamagedData("the pixel rows end early");
                    return false;
                }
                if (value > maxValue) {
                    *why = DamagedData("a sample above the maximum value");
                    return false;
                }
                if (pbm)
                    row[i] = value ? 0 : 255;
                else
                    row[i] = static_cast<unsigned char>((value * 255 + maxValue / 2) / maxValue);
            }
        }
        out.PutRow(y, row.data(), layout);
    }
    return true;
}
