// Reading the command line and turning 8-bit coordinate text into the toolkit's strings.
#include "viewer/command_line.h"

#include <gtest/gtest.h>

#include <array>

#include "platform/ansi_qstring.h"

namespace {

// The first argument is the program's own name and never appears in the result, so each row has to
// start with one. Names are compared as raw std::string bytes, in the order given.
TEST(PositionalArguments, OptionsAreSkippedAndBytesKept) {
    struct Case {
        const char* why;
        std::vector<const char*> args;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"no arguments", {"tessellor"}, {}},
        {"one file", {"tessellor", "/maps/w02.dat"}, {"/maps/w02.dat"}},
        {"options before and after", {"tessellor", "-v", "a.dat", "--help"}, {"a.dat"}},
        {"a lone dash is a name", {"tessellor", "-"}, {"-"}},
        {"after -- a dash starts a name", {"tessellor", "--", "-odd.dat"}, {"-odd.dat"}},
        {"bytes that are not UTF-8", {"tessellor", "k\xE4rte05.dat"}, {"k\xE4rte05.dat"}},
        {"two files are both reported", {"tessellor", "a.dat", "b.dat"}, {"a.dat", "b.dat"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        std::vector<char*> argv;
        // The cast only drops const to fit the argv type; the pointers still lead to string
        // literals, so the called code must not write through them.
        for (const char* arg : c.args) argv.push_back(const_cast<char*>(arg));
        EXPECT_EQ(PositionalArguments(argv), c.expected);
    }
}

TEST(AnsiToQString, DegreeSignAndWindowsHighRange) {
    // The space after \xB0 also ends the hex escape, which would otherwise take in following hex
    // digits.
    EXPECT_EQ(AnsiToQString("N 51\xB0 03' 54\""), QString::fromUtf8("N 51\u00B0 03' 54\""));
    // These bytes tell Windows-1252 from Latin-1, where 80 and 9F are control characters.
    EXPECT_EQ(AnsiToQString("\x80\x9F\xFF"), QString::fromUtf8("\u20AC\u0178\u00FF"));
    EXPECT_EQ(AnsiToQString(""), QString());
}

}  // namespace
