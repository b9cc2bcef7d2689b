/*
 * Checks the conversion between UTF-8 and UTF-16 in both directions. Valid text must survive the
 * trip each way, while malformed UTF-8 and unpaired surrogates must throw utf8_conversion_error.
 * The message, direction and error code of that exception are checked too, so changing them breaks
 * these tests.
 */
#include "text/Utf8Util.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace {

using utf8util::Utf16FromUtf8;
using utf8util::utf8_conversion_error;
using utf8util::Utf8FromUtf16;

TEST(Utf8Util, ConvertsBothWays)
{
    // The row with a NUL gives its length, 3, because a literal taken as a C string would end
    // after the "a".
    const struct {
        std::string utf8;
        std::u16string utf16;
    } cases[] = {
        {"", u""},
        {"/opt/lumora/images", u"/opt/lumora/images"},
        {"Z\xc3\xbcrich", u"Z\u00fcrich"},
        {"\xe6\x9d\xb1\xe4\xba\xac", u"\u6771\u4eac"},
        {"\xf0\x9f\x8c\x8d", u"\U0001F30D"}, // a surrogate pair
        {"\xef\xbf\xbf", u"\uFFFF"},
        {"\xf4\x8f\xbf\xbf", u"\U0010FFFF"},
        {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Utf16FromUtf8(c.utf8), c.utf16) << c.utf8;
        EXPECT_EQ(Utf8FromUtf16(c.utf16), c.utf8) << c.utf8;
    }
}

TEST(Utf8Util, MalformedUtf8Throws)
{
    const char* const bad[] = {
        "\xff",             // never in UTF-8
        "a\xfe",            // never in UTF-8
        "\x80",             // lone continuation byte
        "\xc0\x80",         // overlong NUL
        "\xc1\xbf",         // overlong
        "\xe0\x80\xaf",     // overlong '/'
        "\xf0\x80\x80\xaf", // overlong '/'
        "\xed\xa0\x80",     // encoded surrogate
        "\xf4\x90\x80\x80", // above U+10FFFF
        "\xe6\x9d",         // truncated
        "ok\xc3",           // truncated at the end
        "\xc3(",            // continuation missing
    };
    for (const char* text : bad) {
        // Caught by hand, as EXPECT_THROW would not give access to the exception's fields.
        try {
            Utf16FromUtf8(text);
            // Reached when the conversion returns normally. PrintToString escapes the bad bytes,
            // and the loop goes on to the next row.
            ADD_FAILURE() << "no exception for " << testing::PrintToString(std::string(text));
        } catch (const utf8_conversion_error& e) {
            EXPECT_STREQ(e.what(), "Invalid UTF-8 sequence found in input string.");
            // Direction 1 is UTF-8 to UTF-16; the surrogate test below expects 0 for the way back.
            EXPECT_EQ(e.direction(), 1);
            EXPECT_EQ(e.error_code(), EILSEQ);
        }
    }
}

TEST(Utf8Util, UnpairedSurrogatesThrow)
{
    const std::u16string bad[] = {
        std::u16string(1, char16_t(0xD800)),
        u"a" + std::u16string(1, char16_t(0xDC00)) + u"b",
        std::u16string{char16_t(0xD800), char16_t(0xD800)},
        std::u16string{char16_t(0xDC00), char16_t(0xD800)},
        u"end" + std::u16string(1, char16_t(0xDBFF)),
    };
    for (const auto& text : bad) {
        try {
            Utf8FromUtf16(text);
            ADD_FAILURE() << "no exception";
        } catch (const std::exception& e) {
            // Caught as std::exception first, so another exception type is reported as a failed
            // check instead of escaping the test. The assertion guards the uses of the pointer
            // below.
            const auto* error = dynamic_cast<const utf8_conversion_error*>(&e);
            ASSERT_NE(error, nullptr);
            EXPECT_STREQ(e.what(), "Can't get length of UTF-8 string (WideCharToMultiByte failed).");
            EXPECT_EQ(error->direction(), 0);
            EXPECT_EQ(error->error_code(), EILSEQ);
        }
    }
}

} // namespace
