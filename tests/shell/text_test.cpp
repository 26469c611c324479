// Text helpers: quoting inside error texts, repairing UTF-8, tails of output,
// and numbers that ignore the locale.
#include "lib/base/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kv::testing {
namespace {

TEST(Text, MalformedUtf8BecomesReplacementCharacters) {
    const std::string r = "\xEF\xBF\xBD";
    struct Case {
        std::string in, out;
    };
    const std::vector<Case> cases = {
        {"Türkçe 😀", "Türkçe 😀"},
        {"a\xFF"
         "b",
         "a" + r + "b"},
        {"\xC0\xAF", r + r},                  // overlong
        {"\xED\xA0\x80", r + r + r},          // surrogate
        {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
        {"x\xE2\x82"
         "y",
         "x" + r + "y"},                   // cut-off letter, one replacement
        {"son \xF0\x9F\x98", "son " + r},  // cut off at the end
    };
    for (const auto& c : cases) EXPECT_EQ(utf8_lossy(c.in), c.out) << c.in;
}

// Nothing inside the quotes can pass for the text around them.
TEST(Text, QuotedValuesCannotEndTheirQuotes) {
    struct Case {
        std::string in, out;
    };
    const std::vector<Case> cases = {
        {"film.mp4", "\"film.mp4\""},
        {"Ayşe'nin klibi.mp4", "\"Ayşe'nin klibi.mp4\""},
        {"a\"b", "\"a\\\"b\""},
        {"a\\b", "\"a\\\\b\""},
        {std::string("a\0b", 3), "\"a\\x00b\""},
        {"satır\nsonu\r\t", "\"satır\\x0Asonu\\x0D\\x09\""},
        {"ev\xFF", "\"ev\\xFF\""},
        {"\x7F", "\"\\x7F\""},
    };
    for (const auto& c : cases) EXPECT_EQ(quote(c.in), c.out) << c.in;
}

TEST(Text, TailsByCharactersAndByLines) {
    EXPECT_EQ(last_chars("ağaç", 2), "aç");
    EXPECT_EQ(last_chars("ağaç", 10), "ağaç");
    EXPECT_EQ(last_chars("", 3), "");
    EXPECT_TRUE(only_white_space(" \n\t\u00A0\u3000"));
    EXPECT_FALSE(only_white_space(" x "));
    EXPECT_FALSE(only_white_space("\xFF"));

    EXPECT_EQ(last_lines("bir\n\n  \niki  \r\nüç\ndört\n", 3), "iki\nüç\ndört");
    EXPECT_EQ(last_lines("tek", 5), "tek");
    EXPECT_EQ(last_lines(" \n\t\n", 5), "");
    EXPECT_EQ(last_lines("bozuk \xFF\n", 1), "bozuk \xEF\xBF\xBD");
}

TEST(Text, NumbersAsThePageAndFfmpegRead) {
    EXPECT_EQ(decimal(0.5, 6), "0.500000");
    EXPECT_EQ(decimal(12.3456789, 2), "12.35");
    EXPECT_EQ(decimal(1e300, 1).size(), 303u);  // no cut-off, however large
    EXPECT_EQ(short_number(1.5), "1.5");
    EXPECT_EQ(short_number(1e300), "1e+300");
    EXPECT_EQ(clock_text(0), "0:00.00");
    EXPECT_EQ(clock_text(65.5), "1:05.50");
    EXPECT_EQ(clock_text(-0.5), "-0:00.50");
    EXPECT_EQ(clock_text(59.999), "1:00.00");
    EXPECT_EQ(clock_text(2e300), "2e+300");
}

}  // namespace
}  // namespace kv::testing
