// Taking a chosen map level file name apart and building the names of its sibling levels.
#include "mapformat/level_name.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using namespace mapformat;

// Splitting works on the part after the last slash, cut at its first dot. In "map12.old.dat" that
// leaves "map12", whose trailing digits give level 12 and whose rest gives the base "map".
TEST(SplitMapFileName, TableOfNames) {
    constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
    struct Case {
        const char* why;
        const char* path;
        const char* dir;
        const char* base;
        // Empty means that the name gives no level, so the caller keeps its current one; that
        // differs from 0, the level of a name with a dot but no digits to take.
        std::optional<std::int32_t> level;
    };
    // One literal is split before "05.dat" because a hex escape has no length limit: written
    // together, the 0, the 5 and nothing less would be read as part of \xFF. The two saturation
    // cases sit on either side of the limit: 2147483647 still fits, 2147483648 is the first that
    // does not.
    const Case cases[] = {
        {"two level digits", "map07.dat", "", "map", 7},
        {"one level digit", "map7.dat", "", "map", 7},
        {"no digits give level 0", "map.dat", "", "map", 0},
        {"the first dot decides", "map12.old.dat", "", "map", 12},
        {"digits only before the first dot count", "a.b.dat", "", "a", 0},
        {"the first character is never a digit of the level", "12.dat", "", "1", 2},
        {"a one-character name keeps its digit", "5.dat", "", "5", 0},
        {"a leading dot keeps the level", ".dat", "", "", std::nullopt},
        {"no dot keeps the level", "map", "", "", std::nullopt},
        {"the directory ends at the last slash", "/maps/world/map07.dat", "/maps/world/", "map", 7},
        {"a dot in the directory is not the name's", "/maps/v1.2/map07.dat", "/maps/v1.2/", "map", 7},
        {"digits in the directory are not the level", "/maps/07/x.dat", "/maps/07/", "x", 0},
        {"a trailing slash leaves an empty name", "/maps/", "/maps/", "", std::nullopt},
        {"backslash and colon are name characters", "C:\\maps\\map07.dat", "", "C:\\maps\\map", 7},
        {"a relative directory stays relative", "maps/map03.dat", "maps/", "map", 3},
        {"leading zeros of a long run count for nothing", "map0000000000000007.dat", "", "map", 7},
        {"the largest level that fits", "map2147483647.dat", "", "map", kMax},
        {"a level beyond 32 bits saturates", "map2147483648.dat", "", "map", kMax},
        {"a very long run saturates without overflow", "m99999999999999999999999999.dat", "", "m", kMax},
        {"bytes that are not UTF-8 pass through",
         "/d\xE4t/k\xFF"
         "05.dat",
         "/d\xE4t/", "k\xFF", 5},
    };
    for (const Case& c : cases) {
        // Attaches the case's text to each failure below, since the expectations themselves don't
        // say which row they belong to.
        SCOPED_TRACE(c.why);
        const TMapFileName parts = SplitMapFileName(c.path);
        EXPECT_EQ(parts.Dir, c.dir);
        EXPECT_EQ(parts.BaseName, c.base);
        // An empty optional equals only another empty one, so answering 0 for a name without a dot
        // would fail here.
        EXPECT_EQ(parts.Level, c.level);
    }
}

// The parts are joined as they stand: "/m/", "map" and level 1 give "/m/map01.dat". No separator
// is added, so the directory must bring its own trailing slash, as the one from SplitMapFileName
// does.
TEST(SiblingFileName, TwoDigitsAndLowerCaseExtension) {
    struct Case {
        const char* why;
        const char* dir;
        const char* base;
        std::int32_t level;
        const char* expected;
    };
    const Case cases[] = {
        {"a leading zero below 10", "/m/", "map", 1, "/m/map01.dat"},
        {"two digits from 10", "/m/", "map", 19, "/m/map19.dat"},
        {"no directory before the first pick", "", "", 1, "01.dat"},
        {"the name's bytes are kept", "/d\xE4/", "k\xFF", 5,
         "/d\xE4/k\xFF"
         "05.dat"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(SiblingFileName(c.dir, c.base, c.level), c.expected);
    }
}

}  // namespace
