// Numbers and words of protocols and file formats: read alike in every
// locale (CTest runs this under de_DE and tr_TR too).
#include "text/Ascii.h"
#include "text/GVariantText.h"
#include "text/Json.h"

#include <gtest/gtest.h>

#include <cmath>

// ReadNumber's result is the count of characters it used, so a number may be followed by other
// text: "6e2]" gives 3 and 600. For "0x" without digits the zero still counts, so the length is 1.
TEST(Ascii, Numbers)
{
    const struct {
        const char* text;
        std::size_t length; // 0: no number
        double value;
    } cases[] = {
        {"1.5", 3, 1.5},        {"-0.25,", 5, -0.25}, {"+2", 2, 2},   {"6e2]", 3, 600}, {"1.5E-1", 6, 0.15},
        {"0x1f", 4, 31},        {"0X1F)", 4, 31},     {".5", 2, 0.5}, {"7,5", 1, 7},    {"0x", 1, 0},
        {"1e999", 5, INFINITY}, {"1e-999", 6, 0},     {"", 0, 0},     {"-", 0, 0},      {"x1", 0, 0},
        {"inf", 0, 0},          {"nan", 0, 0},        {" 1", 0, 0},   {".", 0, 0},
    };
    for (const auto& c : cases) {
        // No row expects -42, so a call that reports a length but stores nothing fails below.
        double value = -42;
        EXPECT_EQ(ascii::ReadNumber(c.text, value), c.length) << c.text;
        if (c.length) {
            // An exact comparison: 0.15 must come out as the same double the compiler makes of it.
            // Where the length is 0 the value is not looked at.
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
}

TEST(Ascii, WordsCompareWithoutCase)
{
    EXPECT_TRUE(ascii::EqualNoCase("WINDOW-ID", "window-id"));
    EXPECT_TRUE(ascii::EqualNoCase("/Install", "/INSTALL"));
    EXPECT_FALSE(ascii::EqualNoCase("window-id", "window-i"));
    EXPECT_FALSE(ascii::EqualNoCase("\xc4\xb1", "i")); // dotless i is no "i"
    EXPECT_EQ(ascii::Lower("LIMIT-\xC4\xB0"), "limit-\xC4\xB0");
}

TEST(Ascii, ParsersReadDecimalPoints)
{
    JsonValue json;
    std::string error;
    ASSERT_TRUE(ParseJson(R"({"scale": 1.5, "x": -1e3})", json, error)) << error;
    EXPECT_EQ(json.Find("scale")->number, 1.5);
    EXPECT_EQ(json.Find("x")->number, -1000);

    GVariantValue gv;
    ASSERT_TRUE(ParseGVariantText("(1.75, 0x10, [2.5])", gv, error)) << error;
    // Stops the test here on a wrong count, as the indexing below needs three items.
    ASSERT_EQ(gv.items.size(), 3u);
    EXPECT_EQ(gv.items[0].number, 1.75);
    EXPECT_EQ(gv.items[1].number, 16);
    EXPECT_EQ(gv.items[2].items.at(0).number, 2.5);
}
