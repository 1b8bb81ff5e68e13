// Titles from UTF-8 to Windows-1252: the code page's own characters, and clear refusals.
#include "mapwriter/title_text.h"

#include <gtest/gtest.h>

namespace {

// Runs TitleFromUtf8 over a table in which each row gives either the exact bytes to expect or a
// fragment that the error must contain. An empty error fragment marks a row as a success, so a row
// that expects a refusal needs a non-empty one. Repeat builds the long multi-byte title for the
// length limit.
std::string Repeat(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

// The limit applies to the converted bytes: 98 letters of two bytes are 196 bytes of UTF-8 but 98
// of output, and pass. The NUL row passes its length explicitly, because a plain literal would
// stop at "a".
TEST(TitleFromUtf8, ConvertsOrRefuses) {
    struct Case {
        const char* name;
        std::string utf8;
        std::string bytes;  // expected on success
        std::string error;  // a part of the expected error, empty for success
    } cases[] = {
        {"plain ASCII", "World", "World", ""},
        {"Latin-1 letters keep their byte", "Z\xC3\xBCrich \xC2\xB0", "Z\xFCrich \xB0", ""},
        {"the euro sign is 0x80, not Latin-1", "\xE2\x82\xAC", "\x80", ""},
        {"typographic quotes and dash from 0x80-0x9F", "\xE2\x80\x9Ex\xE2\x80\x9C \xE2\x80\x93", "\x84x\x93 \x96", ""},
        {"an empty title", "", "", ""},
        {"98 bytes fit", std::string(98, 'a'), std::string(98, 'a'), ""},
        {"a character outside the code page", "World \xE4\xB8\x96", "", "U+4E16"},
        {"a C1 control that 0x80-0x9F does not hold", "\xC2\x85", "", "U+0085"},
        {"99 bytes are one too many", std::string(99, 'a'), "", "99 bytes"},
        {"98 letters of two UTF-8 bytes each still fit", Repeat("\xC3\xA9", 98), std::string(98, '\xE9'), ""},
        {"a NUL would end the title early", std::string("a\0b", 3), "", "NUL"},
        {"a cut-off UTF-8 sequence", "abc\xC3", "", "not valid UTF-8"},
        {"an overlong encoding", "\xC0\xAF", "", "not valid UTF-8"},
        {"a lone continuation byte", "\x80", "", "not valid UTF-8"},
    };
    for (const Case& c : cases) {
        const auto result = mapwriter::TitleFromUtf8(c.utf8);
        if (c.error.empty()) {
            EXPECT_EQ(result.error, "") << c.name;
            EXPECT_EQ(result.bytes, c.bytes) << c.name;
        } else {
            // Comparing a fragment leaves the rest of the wording free to change.
            EXPECT_NE(result.error.find(c.error), std::string::npos) << c.name << ": " << result.error;
        }
    }
}

}  // namespace
