// Quoting template and file text for error messages and log lines: what may reach a terminal
// as it is, and what is written as \xHH.
#include "../engine/Fault"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(QuotedForMessage, EscapesControlBytesAndBytesThatAreNotUtf8) {
    const std::string a39(39, 'a');
    struct Case {
        std::string text;
        std::string quoted;
    };
    for (const Case& c : {
             Case{"plain text", "plain text"},
             Case{"x\nf6.kiv:1:1: error: forged", "x\\x0Af6.kiv:1:1: error: forged"},
             Case{"\x1b[31mred\x1b]0;title\x07", "\\x1B[31mred\\x1B]0;title\\x07"},
             Case{std::string("\t\r\0\x1f", 4), "\\x09\\x0D\\x00\\x1F"},
             Case{"del\x7f~", "del\\x7F~"},
             // Well-formed UTF-8 of each length, up to the last code point.
             Case{"\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF",
                  "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF"},
             // C1 controls are well-formed characters, and kept.
             Case{"\xC2\x80\xC2\x9F", "\xC2\x80\xC2\x9F"},
             // A lone continuation byte, bytes that never occur, a lead without its end.
             Case{"\x80", "\\x80"},
             Case{"\xC0\xC1\xF5\xFF", "\\xC0\\xC1\\xF5\\xFF"},
             Case{"\xE2\x82", "\\xE2\\x82"},
             Case{"\xE2\x82x\xC3", "\\xE2\\x82x\\xC3"},
             // Overlong forms, a surrogate, a code point past U+10FFFF.
             Case{"\xC1\xBF", "\\xC1\\xBF"},
             Case{"\xE0\x80\xAF", "\\xE0\\x80\\xAF"},
             Case{"\xF0\x8F\xBF\xBF", "\\xF0\\x8F\\xBF\\xBF"},
             Case{"\xED\xA0\x80", "\\xED\\xA0\\x80"},
             Case{"\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
             // A bad byte does not hide the character after it.
             Case{"\xFF\xC3\xA9", "\\xFF\xC3\xA9"},
             // The first 40 bytes are quoted; a character is shown whole or not at all.
             Case{std::string(40, 'a'), std::string(40, 'a')},
             Case{std::string(41, 'a'), std::string(40, 'a') + "..."},
             Case{a39 + "\n\n", a39 + "\\x0A..."},
             Case{a39.substr(1) + "\xC3\xA9", a39.substr(1) + "\xC3\xA9"},
             Case{a39 + "\xC3\xA9", a39 + "..."},
             Case{a39 + "\xE2\x82", a39 + "\\xE2..."},
         }) {
        EXPECT_EQ(kiv::quotedForMessage(c.text), c.quoted) << c.quoted;
    }
}

} // namespace
