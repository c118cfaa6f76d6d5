/*
 * Pins down how ZString, a view of bytes it does not own together with a cursor, behaves when it
 * is built, copied, moved, compared, scanned, split, converted and written. Many tests walk a
 * table: a fresh view is made from each row, one operation is called, and both its result and the
 * cursor it leaves are checked. The main thing to keep straight is where an operation starts.
 * Scans, find, split and asDouble work from the cursor, while ==, str, asInteger and stream output
 * take the whole view wherever the cursor is. Views cut short inside a longer text check that
 * nothing beyond their end is used.
 */
#include "Vantor/Exception"
#include "Vantor/ZString"
#include "allocations.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace vantor {
namespace {

// A view of text with its cursor moved offset bytes on.
ZString viewAt(const char* text, int offset) {
    ZString view(text);
    view.incrementCursor(offset);
    return view;
}

// str() takes a piece from its start whatever its cursor, so this compares content alone; a test
// that cares about the cursors of the pieces checks them itself.
std::vector<std::string> strings(const std::vector<ZString>& pieces) {
    std::vector<std::string> result;
    for (const ZString& piece : pieces) {
        result.push_back(piece.str());
    }
    return result;
}

// The text is taken from the stream as a std::string, so NUL bytes and the exact length stay
// visible to the comparison.
std::string written(const ZString& view) {
    std::ostringstream os;
    os << view;
    return os.str();
}

// Construction and copying.

TEST(ZStringConstruction, DefaultViewIsEmptyEverywhere) {
    // A default view has a null data pointer, and the operations here must cope with that. An
    // empty value still matches at the end, c_str() gives an empty string rather than null, and
    // split gives one empty piece, not none.
    ZString view;
    EXPECT_TRUE(view.eod());
    EXPECT_EQ(view.getLength(), 0u);
    EXPECT_EQ(view.getData(), nullptr);
    EXPECT_FALSE(view.ifNext("x"));
    EXPECT_TRUE(view.ifNext(""));
    EXPECT_EQ(view.getTokenInclude("abc").getLength(), 0u);
    EXPECT_EQ(view.getTokenExclude("\"").getLength(), 0u);
    EXPECT_TRUE(view.lineIsWhitespace());
    EXPECT_EQ(view.skipWhitespace(), 0);
    EXPECT_EQ(view.goeol().getLength(), 0u);
    EXPECT_FALSE(view.ifCRLF());
    EXPECT_EQ(view.find(ZString("a")), 0);
    EXPECT_EQ(view.getContainer().getLength(), 0u);
    EXPECT_EQ(view.asInteger(), 0);
    EXPECT_EQ(view.asDouble(), 0.0);
    EXPECT_FALSE(view.boolValue());
    EXPECT_EQ(view.str(), "");
    EXPECT_STREQ(view.c_str(), "");
    EXPECT_EQ(written(view), "");
    EXPECT_EQ(strings(view.split(",", 0)), std::vector<std::string>{""});
}

TEST(ZStringConstruction, ConstructorsViewTheGivenBytes) {
    // An array rather than a literal, since one of the constructors under test takes a plain char
    // pointer. The length 3 must cut the view before "def".
    char bytes[] = "abcdef";
    const char* constBytes = bytes;
    auto* unsignedBytes = reinterpret_cast<unsigned char*>(bytes);
    std::string standard = "abc";
    const std::vector<ZString> views = {
        ZString(bytes, 3),         ZString(constBytes, 3),
        ZString(unsignedBytes, 3), ZString(static_cast<const unsigned char*>(unsignedBytes), 3),
        ZString(standard),
    };
    for (const ZString& view : views) {
        EXPECT_EQ(view.str(), "abc");
        EXPECT_EQ(view.getCursor(), view.getData());
    }
    EXPECT_EQ(ZString(bytes).getData(), bytes);
    EXPECT_EQ(ZString(standard).getData(), standard.data());
    // Without a length the view ends at the first NUL, so "cd" is left out.
    EXPECT_EQ(ZString("ab\0cd").getLength(), 2u);
}

TEST(ZStringConstruction, ConstructCopyAndDestroyAllocateNothing) {
    const char* text = "some text";
    // The count is read again after the inner block has closed, so that the destructors are
    // covered as well as the constructors and scans.
    const size_t before = kivtest::allocations;
    {
        ZString view(text);
        view.incrementCursor(2);
        ZString copy(view);
        ZString assigned;
        assigned = copy;
        ZString token = assigned.getTokenInclude("met");
        ZString line = assigned.goeol();
    }
    const size_t afterViews = kivtest::allocations;
    {
        ZString view(text);
        view.split(" ", 0);
    }
    EXPECT_EQ(afterViews, before);
    // The split has to raise the count. This also shows that the counter notices a ZString that
    // allocates, without which the equality above would prove little.
    EXPECT_GT(kivtest::allocations, afterViews);
}

TEST(ZStringConstruction, CopyConstructionTakesTheViewButNotListStackOrCopy) {
    ZString original("a,b");
    original.split(",", 0);
    original.incrementCursor(2);
    original.push();
    char* originalCopy = original.c_str();

    // The copy shares the bytes and the cursor: "a,b" with the cursor at 2 leaves a length of 1.
    // The list stays behind.
    ZString copy(original);
    EXPECT_EQ(copy.getData(), original.getData());
    EXPECT_EQ(copy.getCursor(), original.getCursor());
    EXPECT_EQ(copy.getLength(), 1u);
    EXPECT_TRUE(copy.getList().empty());
    // Both objects are alive here, so different addresses mean two separate buffers. The
    // original's buffer must still read "a,b" after the copy has made its own.
    EXPECT_NE(copy.c_str(), originalCopy);
    EXPECT_STREQ(originalCopy, "a,b");
}

TEST(ZStringConstruction, CopyAssignmentTakesListAndStackAndKeepsItsOwnCopy) {
    const char* text = "x,y,z";
    ZString source(text);
    source.split(",", 0);
    // The position 1 goes on the stack and the cursor then moves on to 3. After the assignment the
    // length of 2 shows that the cursor came along, and the pop back to text + 1 shows that the
    // stack did.
    source.incrementCursor(1);
    source.push();
    source.incrementCursor(2);
    char* sourceCopy = source.c_str();

    ZString target("other");
    char* targetCopy = target.c_str();
    {
        ZString scratch("scratch");
        // This gives scratch a buffer of its own before it takes over the source. If the
        // assignment shared the source's buffer, the end of the block would release it and
        // sourceCopy would dangle.
        scratch.c_str();
        scratch = source;
    } // Destroying scratch must release only its own copy.
    target = source;
    EXPECT_EQ(target.getData(), text);
    EXPECT_EQ(target.getLength(), 2u);
    EXPECT_EQ(strings(target.getList()), (std::vector<std::string>{"x", "y", "z"}));
    target.pop();
    EXPECT_EQ(target.getCursor(), text + 1);
    EXPECT_STREQ(sourceCopy, "x,y,z");
    // The buffer made before the assignment still holds the old text. It is read before c_str() is
    // called on the target again, which gives the new text.
    EXPECT_STREQ(targetCopy, "other");
    EXPECT_STREQ(target.c_str(), "x,y,z");
}

TEST(ZStringConstruction, AssignmentFromAViewWithoutAListDropsTheTargets) {
    ZString target("a,b");
    target.split(",", 0);
    target.incrementCursor(2);
    target.push();
    const ZString plain("c");
    // The source's empty list must replace the target's. Pieces left over from "a,b" would
    // otherwise pass for pieces of "c".
    target = plain;
    EXPECT_TRUE(target.getList().empty());
    EXPECT_EQ(target.str(), "c");
}

TEST(ZStringConstruction, SelfAssignmentKeepsEverything) {
    ZString view("a;b");
    view.split(";", 0);
    view.incrementCursor(1);
    view.push();
    // Through the alias, source and target of the assignment are one object. An assignment that
    // cleared the target's list or stack before copying would lose them here.
    ZString& alias = view;
    view = alias;
    EXPECT_EQ(strings(view.getList()), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(view.getLength(), 2u);
    // The reset makes the length 3, so that the pop has something to undo. Without it the length
    // would be 2 already and the last check would pass even with the stack lost.
    view.reset();
    view.pop();
    EXPECT_EQ(view.getLength(), 2u);
}

// Cursor and position.

TEST(ZStringCursor, LengthAndPartsFollowTheCursor) {
    ZString view = viewAt("0123456789", 3);
    EXPECT_EQ(view.getLength(), 7u);
    EXPECT_EQ(view.parsed().str(), "012");
    EXPECT_EQ(view.unparsed().str(), "3456789");
    // charAt counts from the cursor, so a negative index reads bytes already passed: with the
    // cursor at 3, index -1 is the "2".
    EXPECT_EQ(view.charAt(0), '3');
    EXPECT_EQ(view.charAt(-1), '2');
    // readBlock moves the cursor past what it returns: 3 + 4 is 7, which leaves 3 of the 10 bytes.
    EXPECT_EQ(view.readBlock(4).str(), "3456");
    EXPECT_EQ(view.getLength(), 3u);
    view.reset();
    EXPECT_EQ(view.getLength(), 10u);
}

TEST(ZStringCursor, IncrementCursorStopsAtTheEnd) {
    struct Case {
        int offset;
        int step;
        // The return value of incrementCursor: the distance really moved, which is less than step
        // when the end is near and negative for a step back.
        int moved;
        size_t remaining;
    };
    // A step of 100 from 0 moves 10 and stops at the end. A step of -3 from 7 moves to 4 and
    // leaves 6.
    const Case cases[] = {
        {0, 100, 10, 0}, {0, 4, 4, 6}, {5, 5, 5, 0}, {10, 1, 0, 0}, {7, -3, -3, 6}, {0, 0, 0, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.offset << " + " << c.step);
        ZString view = viewAt("0123456789", c.offset);
        EXPECT_EQ(view.incrementCursor(c.step), c.moved);
        EXPECT_EQ(view.getLength(), c.remaining);
    }
}

TEST(ZStringCursor, NextCharStopsAtTheEnd) {
    ZString view("ab");
    view.nextChar();
    view.nextChar();
    EXPECT_TRUE(view.eod());
    // A step taken at the end must change nothing; the cursor stays on the position just after the
    // "b".
    view.nextChar();
    EXPECT_EQ(view.getCursor(), view.getData() + 2);
}

TEST(ZStringCursor, PopRestoresInReverseOrder) {
    ZString view("abcdef");
    view.push();
    view.incrementCursor(2);
    view.push();
    view.incrementCursor(2);
    // The stack holds 0 and 2 and the cursor is at 4. The first pop goes back to 2, leaving 4
    // bytes, and the second to 0, leaving 6.
    view.pop();
    EXPECT_EQ(view.getLength(), 4u);
    view.pop();
    EXPECT_EQ(view.getLength(), 6u);
}

TEST(ZStringCursor, SetZStringTakesTheUnparsedPart) {
    const char* text = "hello world";
    ZString source = viewAt(text, 6);
    ZString view("abc");
    view.split("b", 0);
    // The source's cursor becomes the start of the new view, so "hello " can no longer be reached
    // from it. The list is not touched: its two pieces still come from "abc".
    view.setZString(source);
    EXPECT_EQ(view.getData(), text + 6);
    EXPECT_EQ(view.getCursor(), text + 6);
    EXPECT_EQ(view.str(), "world");
    EXPECT_EQ(view.getList().size(), 2u);
}

TEST(ZStringCursor, SetCursorAcceptsTheWholeViewEndsIncluded) {
    char buffer[] = "xabcdx";
    ZString view(buffer + 1, 4);
    // The view covers buffer + 1 to buffer + 4, and buffer + 5 is its end. That position is valid
    // for a cursor although no byte of the view lies there.
    view.setCursor(buffer + 5);
    EXPECT_TRUE(view.eod());
    view.setCursor(buffer + 1);
    EXPECT_EQ(view.getLength(), 4u);
    view.setCursor(buffer + 3);
    EXPECT_EQ(view.getLength(), 2u);
}

TEST(ZStringCursor, SetCursorOutsideTheViewThrowsAndLeavesTheCursor) {
    char buffer[] = "xabcdx";
    // One position just before the view and one just after its end. Both lie inside the array, so
    // forming and comparing the pointers is well defined.
    for (char* position : {buffer, buffer + 6}) {
        SCOPED_TRACE(position - buffer);
        ZString view(buffer + 1, 4);
        view.incrementCursor(2);
        // A value set beforehand, so that the check on errorNumber shows that the exception
        // carries errno as it was when setCursor was called.
        errno = EDOM;
        try {
            view.setCursor(position);
            ADD_FAILURE() << "no exception";
        } catch (const Exception& e) {
            EXPECT_EQ(e.text, "Cursor out of range on setCursor.");
            EXPECT_EQ(e.file, "Exception");
            EXPECT_EQ(e.line, 18);
            EXPECT_EQ(e.errorNumber, EDOM);
        }
        // The failed call must leave the cursor where it was, at offset 2 of the view.
        EXPECT_EQ(view.getCursor(), buffer + 3);
    }
}

// Comparison.

TEST(ZStringCompare, OperatorsOnWholeViews) {
    struct Case {
        const char* left;
        const char* right;
        bool equal;
        bool less;
        bool greater;
    };
    // A proper prefix sorts before the longer text, and bytes compare as unsigned values, so
    // "\xff" comes after "a" even where char is signed. In each row exactly one of equal, less and
    // greater is true.
    const Case cases[] = {
        {"true", "true", true, false, false}, {"", "true", false, true, false},
        {"t", "true", false, true, false},    {"trueX", "true", false, false, true},
        {"", "", true, false, false},         {"a", "ab", false, true, false},
        {"ab", "ac", false, true, false},     {"", "a", false, true, false},
        {"ab", "a", false, false, true},      {"a", "a", true, false, false},
        {"b", "ab", false, false, true},      {"ab", "b", false, true, false},
        {"\xff", "a", false, false, true},    {"a", "\xff", false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << '"' << c.left << "\" vs \"" << c.right << '"');
        ZString left(c.left);
        ZString right(c.right);
        EXPECT_EQ(left == right, c.equal);
        EXPECT_EQ(left != right, !c.equal);
        EXPECT_EQ(left < right, c.less);
        EXPECT_EQ(left > right, c.greater);
        EXPECT_EQ(left != c.right, !c.equal);
        EXPECT_EQ(left.equals(c.right), c.equal);
    }
}

TEST(ZStringCompare, NotEqualIsTheNegationOfEqualForPrefixes) {
    ZString shorter("ab");
    ZString longer("abc");
    // The two bytes both have are the same, so the length alone must decide. Both orders are tried
    // because either side may be the one that ends first.
    EXPECT_TRUE(shorter != longer);
    EXPECT_TRUE(longer != shorter);
    EXPECT_FALSE(shorter == longer);
}

TEST(ZStringCompare, CursorsCountOnlyForLess) {
    ZString atEnd = viewAt("ab", 2);
    ZString whole("ab");
    // == compares whole views, so a cursor at the end makes no difference. In the next two checks
    // the unparsed parts are both "b", yet the views differ by their first byte.
    EXPECT_TRUE(atEnd == whole);
    EXPECT_FALSE(viewAt("ab", 1) == viewAt("xb", 1));
    EXPECT_TRUE(viewAt("ab", 1) != viewAt("xb", 1));
    EXPECT_FALSE(atEnd > whole);
    // < compares unparsed parts, here "" against "ab", while > compares whole views. So a > b
    // cannot be swapped for b < a: shifted below is greater than whole, although neither is less
    // than the other.
    EXPECT_TRUE(atEnd < whole);
    EXPECT_FALSE(whole < atEnd);

    ZString shifted = viewAt("xab", 1);
    EXPECT_FALSE(shifted < whole);
    EXPECT_FALSE(whole < shifted);
    EXPECT_TRUE(shifted > whole);
}

TEST(ZStringCompare, BothNulEndsTheComparison) {
    ZString left("a\0b", 3);
    ZString right("a\0c", 3);
    ZString shorter("a\0", 2);
    // The NUL at index 1 in both views ends the comparison, so "b" against "c" is not looked at.
    // Lengths still count: the view of two bytes is unequal to the one of three and sorts before
    // it.
    EXPECT_TRUE(left == right);
    EXPECT_FALSE(left < right);
    EXPECT_FALSE(right < left);
    EXPECT_FALSE(left == shorter);
    EXPECT_TRUE(shorter < left);
    std::string standard("a\0c", 3);
    // The string holds the same bytes as right, which == takes as equal to left; equals with a
    // std::string does not.
    EXPECT_FALSE(left.equals(standard));
}

TEST(ZStringCompare, StoreKeepsPrefixKeysApart) {
    // The map orders its keys by <, so two keys are the same entry when neither is less. "a" must
    // be strictly less than "ab" for both to be kept, and the second write to "a" must replace the
    // 1.
    std::map<ZString, int> store;
    store[ZString("a")] = 1;
    store[ZString("ab")] = 2;
    store[ZString("a")] = 3;
    ASSERT_EQ(store.size(), 2u);
    EXPECT_EQ(store.begin()->second, 3);
}

TEST(ZStringCompare, EqualsCountsTheWholeViewAndTheArgumentsUnparsedPart) {
    // The cursor is at the end of "abc" and the view still equals it, since the view itself counts
    // whole. An argument counts from its cursor: "xabc" moved on by one byte matches, and unmoved
    // it does not.
    ZString view = viewAt("abc", 3);
    char mutableText[] = "abc";
    std::string standard = "abc";
    std::string other = "abd";
    ZString argument = viewAt("xabc", 1);
    ZString wholeArgument("xabc");
    EXPECT_TRUE(view.equals("abc"));
    EXPECT_TRUE(view.equals(mutableText));
    EXPECT_TRUE(view.equals(standard));
    EXPECT_FALSE(view.equals(other));
    EXPECT_TRUE(view.equals(argument));
    EXPECT_FALSE(view.equals(wholeArgument));
    EXPECT_FALSE(view.equals("ab"));
    EXPECT_FALSE(view.equals("abcd"));
}

// Scanning.

TEST(ZStringScan, StartsWithAndIfNext) {
    struct Case {
        const char* text;
        int offset;
        const char* value;
        bool found;
        size_t remaining;
    };
    // An empty value is found anywhere, even at the end, and moves nothing. A value longer than
    // what is left is not found.
    const Case cases[] = {
        {"</if>", 0, "</", true, 3}, {"<", 0, "</", false, 1},     {"abc", 0, "", true, 3},
        {"abc", 3, "", true, 0},     {"abc", 3, "c", false, 0},    {"xabc", 1, "abc", true, 0},
        {"abc", 0, "abd", false, 3}, {"abc", 0, "abcd", false, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.text << " @" << c.offset << " " << c.value);
        ZString view = viewAt(c.text, c.offset);
        EXPECT_EQ(view.startsWith(c.value), c.found);
        // startsWith must leave the cursor alone, which also lets ifNext begin at the same place.
        // ifNext moves past the value when it is found and stays put when it is not.
        EXPECT_EQ(view.getLength(), std::strlen(c.text) - c.offset);
        EXPECT_EQ(view.ifNext(c.value), c.found);
        EXPECT_EQ(view.getLength(), c.remaining);
    }
}

TEST(ZStringScan, IfNextWithAViewMatchesItsUnparsedPart) {
    ZString view("</if>");
    ZString value = viewAt("xx</", 2);
    EXPECT_TRUE(view.ifNext(value));
    EXPECT_EQ(view.unparsed().str(), "if>");
    // Only the view being scanned moves; the value keeps its cursor at 2 and its two unparsed
    // bytes.
    EXPECT_EQ(value.getLength(), 2u);
    ZString whole("xx</");
    EXPECT_FALSE(view.ifNext(whole));
}

TEST(ZStringScan, ScanStopsAtTheEndOfAViewInsideALongerText) {
    const char* text = "ab\"cd";
    // The quote that the scans look for lies just after the view. A scan that ran on to the
    // terminating NUL of the text would find it.
    ZString view(text, 2);
    EXPECT_EQ(view.getTokenExclude("\"").str(), "ab");
    EXPECT_TRUE(view.eod());
    // The token took the cursor to the end, so it has to go back before the calls that follow.
    view.reset();
    EXPECT_FALSE(view.startsWith("ab\""));
    EXPECT_FALSE(view.ifNext("ab\""));
    EXPECT_EQ(view.find(ZString("b\"")), 0);
    EXPECT_EQ(view.getCursor(), text);
    EXPECT_EQ(view.getTokenInclude("ab\"c").str(), "ab");
}

TEST(ZStringScan, Tokens) {
    using namespace std::string_literals;
    const char* nameCharacters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    struct Case {
        std::string text;
        bool include;
        const char* set;
        std::string token;
    };
    // A NUL inside the view is an ordinary byte: it ends an include token because it is not in the
    // set, and an exclude token runs on past it. The terminator of the set must not count as a
    // member. An empty set excludes nothing, so the token is the whole rest.
    const Case cases[] = {
        {"name=\"v\"", true, nameCharacters, "name"},
        {"=x", true, nameCharacters, ""},
        {"ab\0ab"s, true, "ab", "ab"},
        {"", true, "ab", ""},
        {"value\" rest", false, "\"", "value"},
        {"no quote", false, "\"", "no quote"},
        {"\"x", false, "\"", ""},
        {"a\0b\""s, false, "\"", "a\0b"s},
        {"head attr>", false, " >", "head"},
        {"a\0b>"s, false, " >", "a\0b"s},
        {"anything", false, "", "anything"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << testing::PrintToString(c.text)
                                        << (c.include ? " include " : " exclude ") << c.set);
        ZString view(c.text.data(), c.text.size());
        ZString token = c.include ? view.getTokenInclude(c.set) : view.getTokenExclude(c.set);
        EXPECT_EQ(token.str(), c.token);
        EXPECT_EQ(token.getData(), c.text.data());
        // The cursor stops on the byte that ended the token, so the caller still has to deal with
        // the quote or the "=".
        EXPECT_EQ(view.getCursor(), c.text.data() + c.token.size());
    }
}

TEST(ZStringScan, TokenExcludeWithAStandardStringStopsAtItsNul) {
    ZString view("xbyaz");
    // The set ends at its NUL and amounts to "a". Had the "b" counted, the token would have been
    // "x".
    EXPECT_EQ(view.getTokenExclude(std::string("a\0b", 3)).str(), "xby");
}

TEST(ZStringScan, SkipWhitespace) {
    struct Case {
        const char* text;
        int skipped;
    };
    // Space, tab and newline are skipped, while carriage return, \v and \f are not. So " \t\r\nx"
    // stops after 2 bytes, before the "\r".
    const Case cases[] = {
        {" \t\r\nx", 2}, {"\n \tx", 3}, {"x ", 0}, {"  ", 2}, {"", 0}, {"\v\f", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        ZString view(c.text);
        EXPECT_EQ(view.skipWhitespace(), c.skipped);
        EXPECT_EQ(view.getCursor(), c.text + c.skipped);
    }
}

TEST(ZStringScan, LineIsWhitespace) {
    struct Case {
        const char* text;
        int offset;
        bool blank;
    };
    // The look goes from the cursor to the next newline or the end of the view, whichever comes
    // first. " \r\n" is not blank, since the carriage return does not count as whitespace here.
    const Case cases[] = {
        {"  \t\nabc", 0, true}, {" \r\n", 0, false}, {"", 0, true},
        {"\nabc", 0, true},     {"  x", 0, false},   {"ab  ", 2, true},
        {"ab\n", 2, true},      {"ab\n ", 3, true},  {"\v", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        ZString view = viewAt(c.text, c.offset);
        EXPECT_EQ(view.lineIsWhitespace(), c.blank);
        EXPECT_EQ(view.getCursor(), c.text + c.offset);
    }
}

TEST(ZStringScan, GoeolYieldsEachLineWithoutItsEnding) {
    struct Case {
        const char* text;
        std::vector<std::string> lines;
    };
    // A carriage return without a newline right after it still cuts the line, and the bytes from
    // there to the newline are dropped: "ab\rcd\nef" gives "ab" and "ef". With two of them apart,
    // as in "a\rb\rc\nz", the cut is at the later one. A newline at the end adds no empty last
    // line.
    const Case cases[] = {
        {"ab\r\ncd", {"ab", "cd"}}, {"ab\ncd\n", {"ab", "cd"}},   {"ab\rcd\nef", {"ab", "ef"}},
        {"ab\r", {"ab"}},           {"ab\r\rcd\nx", {"ab", "x"}}, {"a\rb\rc\nz", {"a\rb", "z"}},
        {"\n\n", {"", ""}},         {"\r\n\r\n", {"", ""}},       {"last", {"last"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        ZString view(c.text);
        std::vector<std::string> lines;
        // This ends because goeol also moves past the line ending; a call that stopped in front of
        // it would repeat for ever.
        while (!view.eod()) {
            lines.push_back(view.goeol().str());
        }
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(view.getCursor(), c.text + std::strlen(c.text));
    }
}

TEST(ZStringScan, GoeolStaysInsideTheView) {
    const char* text = "ab\ncd";
    ZString view(text, 2);
    EXPECT_EQ(view.goeol().str(), "ab");
    // The newline lies outside the view, so the cursor must stop at text + 2 and not step over it.
    EXPECT_EQ(view.getCursor(), text + 2);
    ZString lone(text, 3);
    lone.incrementCursor(2);
    // With the cursor on the newline itself the line is empty, and the cursor still moves past it.
    EXPECT_EQ(lone.goeol().getLength(), 0u);
    EXPECT_EQ(lone.getCursor(), text + 3);
    // The view ends between "\r" and "\n". The carriage return is dropped from the line without
    // looking at the next byte, and the cursor must not end up one too far.
    ZString endsInCarriageReturn("x\r\n", 2);
    EXPECT_EQ(endsInCarriageReturn.goeol().str(), "x");
    EXPECT_TRUE(endsInCarriageReturn.eod());
    EXPECT_EQ(endsInCarriageReturn.getLength(), 0u);
}

TEST(ZStringScan, IfCrlfDropsOneLineEnding) {
    struct Case {
        const char* text;
        const char* kept;
        bool dropped;
    };
    // The ending is cut from the back of the view. "\r\n" goes as one, but of "\n\r" only the "\r"
    // goes, and of two newlines only the last.
    const Case cases[] = {
        {"line\r\n", "line", true},   {"line\n", "line", true}, {"line\r", "line", true},
        {"line\n\r", "line\n", true}, {"line", "line", false},  {"", "", false},
        {"\r\n", "", true},           {"a\n\n", "a\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        ZString view(c.text);
        EXPECT_EQ(view.ifCRLF(), c.dropped);
        EXPECT_EQ(view.str(), c.kept);
    }
}

TEST(ZStringScan, IfCrlfPullsACursorBackToTheNewEnd) {
    ZString view = viewAt("ab\r\n", 4);
    // The view shrinks from 4 bytes to 2 while its cursor is at 4. The cursor has to come back to
    // 2 or it would lie beyond the end.
    EXPECT_TRUE(view.ifCRLF());
    EXPECT_EQ(view.getCursor(), view.getData() + 2);
    EXPECT_TRUE(view.eod());
}

TEST(ZStringScan, IfEqualsCountAdvancesBothWhileEqual) {
    struct Case {
        const char* left;
        const char* right;
        int count;
    };
    // The count stops at the first difference or at the end of the shorter side, and both cursors
    // move by it.
    const Case cases[] = {
        {"abcd", "abxy", 2}, {"ab", "abc", 2}, {"abc", "ab", 2}, {"x", "y", 0}, {"", "a", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.left << " / " << c.right);
        ZString left(c.left);
        ZString right(c.right);
        EXPECT_EQ(left.ifEqualsCount(right), c.count);
        EXPECT_EQ(left.getCursor(), c.left + c.count);
        EXPECT_EQ(right.getCursor(), c.right + c.count);
    }
}

TEST(ZStringScan, FindMovesToTheFirstOccurrence) {
    struct Case {
        const char* text;
        int offset;
        const char* needle;
        int distance;
    };
    // A distance of 0 means either that the text was not found or that it is right at the cursor,
    // as "hello" in "hello". In "aab" the attempt at 0 fails on its second byte and the search
    // must go on from 1. In "abl" the "l" matches but the view ends before an "o".
    const Case cases[] = {
        {"hello", 0, "lo", 3},    {"hello", 0, "xyz", 0}, {"hello", 0, "", 0}, {"lolo", 1, "lo", 1},
        {"abc", 0, "c", 2},       {"abl", 0, "lo", 0},    {"ab", 0, "abc", 0}, {"aab", 0, "ab", 1},
        {"hello", 0, "hello", 0}, {"xlol", 0, "lo", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.text << " @" << c.offset << " " << c.needle);
        ZString view = viewAt(c.text, c.offset);
        EXPECT_EQ(view.find(ZString(c.needle)), c.distance);
        EXPECT_EQ(view.getCursor(), c.text + c.offset + c.distance);
    }
}

TEST(ZStringScan, FindSearchesForTheArgumentsUnparsedPart) {
    ZString view("hello");
    EXPECT_EQ(view.find(viewAt("xxlo", 2)), 3);
    // The first find left the cursor at 3, and the next search should see the whole text again.
    view.reset();
    EXPECT_EQ(view.find(ZString("xxlo")), 0);
    EXPECT_EQ(view.getCursor(), view.getData());
}

// Splitting.

TEST(ZStringSplit, PiecesBetweenDelimiters) {
    struct Case {
        const char* text;
        int offset;
        const char* delimiter;
        // The largest number of cuts, not of pieces: with 1, "a,b,c" gives "a" and then the uncut
        // rest "b,c".
        size_t maxSize;
        std::vector<std::string> pieces;
    };
    // Splitting starts at the cursor, and a view already at its end gives one empty piece.
    // Delimiters are taken from the left, so "a:::b" leaves ":b". An empty delimiter matches
    // without moving on, so just the limit stops it: 3 empty pieces and then the whole text.
    const Case cases[] = {
        {"a,b,c", 0, ",", 0, {"a", "b", "c"}},
        {"a,,b", 0, ",", 0, {"a", "", "b"}},
        {",a", 0, ",", 0, {"", "a"}},
        {"a,", 0, ",", 0, {"a", ""}},
        {"abc", 0, ",", 0, {"abc"}},
        {"", 0, ",", 0, {""}},
        {"a,b,c", 0, ",", 1, {"a", "b,c"}},
        {"a,b,c", 0, ",", 2, {"a", "b", "c"}},
        {"a::b::cd", 0, "::", 0, {"a", "b", "cd"}},
        {"a:::b", 0, "::", 0, {"a", ":b"}},
        {"x,a,b", 2, ",", 0, {"a", "b"}},
        {"ab", 2, ",", 0, {""}},
        {"ab", 0, "", 3, {"", "", "", "ab"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.text << " @" << c.offset << " by " << c.delimiter
                                        << " max " << c.maxSize);
        ZString view = viewAt(c.text, c.offset);
        std::vector<ZString>& pieces = view.split(c.delimiter, c.maxSize);
        // The result is the view's own list and not a copy, so a later split changes what this
        // reference shows.
        EXPECT_EQ(&pieces, &view.getList());
        EXPECT_EQ(strings(pieces), c.pieces);
        // The cursor is back at the start of the view after a split, even where the split began
        // further on.
        EXPECT_EQ(view.getCursor(), c.text);
        for (const ZString& piece : pieces) {
            EXPECT_EQ(piece.getCursor(), piece.getData());
        }
    }
}

TEST(ZStringSplit, ZeroMaxSizeMeans255Cuts) {
    // 255 cuts use up 255 of the 300 commas. That makes 255 empty pieces and a last one, at index
    // 255, with the 45 commas left.
    std::string commas(300, ',');
    ZString view(commas);
    std::vector<ZString>& pieces = view.split(",", 0);
    ASSERT_EQ(pieces.size(), 256u);
    EXPECT_EQ(pieces[254].getLength(), 0u);
    EXPECT_EQ(pieces[255].str(), std::string(45, ','));
    // An empty delimiter is held to the same 255 cuts, which is what keeps this call from going on
    // for ever.
    EXPECT_EQ(strings(view.split("", 0)).size(), 256u);
}

TEST(ZStringSplit, DelimiterViewGivesItsUnparsedPart) {
    ZString view("a::b");
    ZString delimiter = viewAt("x::", 1);
    EXPECT_EQ(strings(view.split(delimiter, 0)), (std::vector<std::string>{"a", "b"}));
    // The index operator reads the pieces of the last split.
    EXPECT_EQ(view[0].str(), "a");
    EXPECT_EQ(view[1].str(), "b");
}

TEST(ZStringSplit, PiecesViewTheOriginalBytes) {
    const char* text = "k=v";
    ZString view(text);
    view.split("=", 0);
    // The pieces point into the original text, "v" at offset 2, so they are good only as long as
    // that text is.
    EXPECT_EQ(view[0].getData(), text);
    EXPECT_EQ(view[1].getData(), text + 2);
    // A new split replaces the list instead of adding to it: one piece, not three.
    view.split("x", 0);
    EXPECT_EQ(view.getList().size(), 1u);
}

// Bracketed groups.

TEST(ZStringContainer, GroupsWithNestingAndQuotes) {
    struct Case {
        const char* text;
        const char* group;
        const char* rest;
    };
    // Only the bracket that opens the group is counted, so "(" inside "[a(b]" is plain text, and
    // quotes inside brackets hide nothing: "(a\")\"" closes at the ")". Quotes do not nest. An
    // opener that is never closed gives no group and uses up the rest, while a text that does not
    // begin with an opener stays unread.
    const Case cases[] = {
        {"(a(b)c)d", "(a(b)c)", "d"},
        {"\"abc\"x", "\"abc\"", "x"},
        {"(abc", "", ""},
        {"abc", "", "abc"},
        {"", "", ""},
        {"[a(b]c", "[a(b]", "c"},
        {"{{}}", "{{}}", ""},
        {"\"a\"b\"", "\"a\"", "b\""},
        {"\"\"", "\"\"", ""},
        {"((a)", "", ""},
        {"(a\")\"", "(a\")", "\""},
        {")(", "", ")("},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ZString view(c.text);
        EXPECT_EQ(view.getContainer().str(), c.group);
        EXPECT_EQ(view.unparsed().str(), c.rest);
    }
}

TEST(ZStringContainer, CloserBeyondTheViewIsNotFound) {
    const char* text = "(ab)";
    // The ")" is the byte just after the view. It must not be found, and the cursor stops at the
    // end of the view as it does for a group never closed.
    ZString view(text, 3);
    EXPECT_EQ(view.getContainer().getLength(), 0u);
    EXPECT_EQ(view.getCursor(), text + 3);
    ZString quoted("\"ab\"", 3);
    EXPECT_EQ(quoted.getContainer().getLength(), 0u);
    EXPECT_TRUE(quoted.eod());
}

// Conversions.

TEST(ZStringConvert, AsIntegerReadsLikeAStream) {
    struct Case {
        const char* text;
        int value;
    };
    // Leading whitespace is skipped, reading stops at the first byte that does not fit, and no
    // digits give 0. "0x1A" is read in base ten and gives 0. Values out of range are held at
    // INT_MAX or INT_MIN and do not wrap.
    const Case cases[] = {
        {" 42", 42},
        {"-7x", -7},
        {"abc", 0},
        {"12abc", 12},
        {"3.9", 3},
        {"0x1A", 0},
        {"+5", 5},
        {"\t\n\v\f\r 8", 8},
        {"- 5", 0},
        {"", 0},
        {"-", 0},
        {"0012", 12},
        {"2147483647", INT_MAX},
        {"2147483648", INT_MAX},
        {"99999999999999999999999999", INT_MAX},
        {"-2147483648", INT_MIN},
        {"-2147483649", INT_MIN},
        {"-99999999999999999999999999", INT_MIN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        ZString view(c.text);
        EXPECT_EQ(view.asInteger(), c.value);
        int streamed = 0;
        std::istringstream(c.text) >> streamed;
        // The second call gives the same value because asInteger does not move the cursor, unlike
        // asDouble.
        EXPECT_EQ(view.asInteger(), streamed);
        EXPECT_EQ(view.getCursor(), c.text);
    }
}

TEST(ZStringConvert, AsIntegerReadsTheViewFromItsStartOnly) {
    // The cursor is on the "7", yet the result is 5, since the number is read from the start of
    // the view.
    ZString view = viewAt("5 7", 2);
    EXPECT_EQ(view.asInteger(), 5);
    EXPECT_EQ(view.getLength(), 1u);
    EXPECT_EQ(ZString("1234", 2).asInteger(), 12);
    EXPECT_EQ(ZString(" -", 2).asInteger(), 0);
}

TEST(ZStringConvert, AsDoubleReadsAtTheCursorAndMovesPastTheNumber) {
    struct Case {
        const char* text;
        size_t length;
        int offset;
        double value;
        // How far the cursor moves, counting any whitespace skipped before the number; it is 0
        // when there is no number.
        int used;
    };
    const double inf = HUGE_VAL;
    // 80 zeros and "1.5" make 83 bytes, which must be read to the end however long the number is.
    const std::string longNumber = std::string(80, '0') + "1.5";
    // An exponent without digits is left unread, so "1e+" uses 1 byte, and "0x" without digits is
    // just the "0". The length limits what is seen: "1e5" cut to 2 bytes reads as 1, not 100000.
    // Whitespace with no number after it is not used up.
    const Case cases[] = {
        {"1.5rest", 7, 0, 1.5, 3},
        {"abc", 3, 0, 0.0, 0},
        {"2e1", 3, 0, 20.0, 3},
        {"  -3.25x", 8, 0, -3.25, 7},
        {"0x1p4", 5, 0, 16.0, 5},
        {"0X1A", 4, 0, 26.0, 4},
        {"inf", 3, 0, inf, 3},
        {"-INFINITYx", 10, 0, -inf, 9},
        {"InFx", 4, 0, inf, 3},
        {"1e", 2, 0, 1.0, 1},
        {"1e+", 3, 0, 1.0, 1},
        {".", 1, 0, 0.0, 0},
        {"+.5", 3, 0, 0.5, 3},
        {"  ", 2, 0, 0.0, 0},
        {"", 0, 0, 0.0, 0},
        {"1,5", 3, 0, 1.0, 1},
        {"x 7.5;", 6, 1, 7.5, 4},
        {"12345", 2, 0, 12.0, 2},
        {"1e5", 2, 0, 1.0, 1},
        {"0x", 2, 0, 0.0, 1},
        {longNumber.c_str(), longNumber.size(), 0, 1.5, 83},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::string(c.text, c.length) << " @" << c.offset);
        ZString view(c.text, c.length);
        view.incrementCursor(c.offset);
        // The values can be held exactly in binary, so plain equality is enough.
        EXPECT_EQ(view.asDouble(), c.value);
        EXPECT_EQ(view.getCursor(), c.text + c.offset + c.used);
    }
}

TEST(ZStringConvert, AsDoubleReadsNan) {
    const char* texts[] = {"nan", "NaN", "nan(123)", "-nan(abc_9)x"};
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        ZString view(text);
        // NaN is not equal to itself, so these texts cannot go in the table above, which compares
        // with EXPECT_EQ. The part in parentheses belongs to the number and is read with it.
        EXPECT_TRUE(std::isnan(view.asDouble()));
        EXPECT_EQ(view.unparsed().str(), text[0] == '-' ? "x" : "");
    }
}

TEST(ZStringConvert, AsDoubleIgnoresTheGlobalLocale) {
    const char* commaLocales[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "de_DE"};
    // Called with a null name, setlocale only reports the current setting. The string is copied
    // because a later call may overwrite it.
    std::string previous = std::setlocale(LC_NUMERIC, nullptr);
    const char* chosen = nullptr;
    for (const char* name : commaLocales) {
        if (std::setlocale(LC_NUMERIC, name) != nullptr) {
            chosen = name;
            break;
        }
    }
    if (chosen == nullptr) {
        // Nothing has to be restored here, as a setlocale call that fails leaves the locale as it
        // was.
        GTEST_SKIP() << "no locale with a decimal comma is installed";
    }
    ZString view("2.5,5");
    double value = view.asDouble();
    // The number has been read, and the locale goes back before the checks so that later tests run
    // under the old one. With a decimal comma in force, a reader that followed the locale would
    // stop at the point and give 2.
    std::setlocale(LC_NUMERIC, previous.c_str());
    EXPECT_EQ(value, 2.5);
    EXPECT_EQ(view.unparsed().str(), ",5");
}

TEST(ZStringConvert, BoolValue) {
    struct Case {
        const char* text;
        bool value;
    };
    // Just "false", "0" and the empty text read as false. The match is exact, so case, spaces,
    // "00" and "0.0" make it true, and so does "no".
    const Case cases[] = {
        {"false", false}, {"0", false},  {"", false},      {"False", true}, {"FALSE", true},
        {"true", true},   {"1", true},   {"yes", true},    {"no", true},    {"00", true},
        {" 0", true},     {"0.0", true}, {"false ", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        EXPECT_EQ(ZString(c.text).boolValue(), c.value);
    }
    EXPECT_FALSE(viewAt("0", 1).boolValue());
    // The view covers the first 5 bytes, so the "y" after them does not count.
    EXPECT_FALSE(ZString("falsey", 5).boolValue());
}

TEST(ZStringConvert, StrTakesTheWholeViewFromItsStart) {
    ZString view = viewAt("hello", 3);
    EXPECT_EQ(view.str(), "hello");
    // The argument counts bytes from the start of the view, not from the cursor, which is at 3.
    EXPECT_EQ(view.str(2), "he");
    EXPECT_EQ(view.str(0), "");
    EXPECT_EQ(ZString("a\0b", 3).str(), std::string("a\0b", 3));
}

TEST(ZStringConvert, CStrOfAViewInsideALongerText) {
    ZString view = viewAt("abcdef", 2);
    // getData gives the start of the text whatever the cursor, so inner views "abc".
    ZString inner(view.getData(), 3);
    char* first = inner.c_str();
    // Four bytes are compared to take in the terminator. In the original text a "d" stands there,
    // so the NUL has to come from the copy.
    EXPECT_EQ(std::string(first, 4), std::string("abc\0", 4));
    char* second = inner.c_str();
    EXPECT_EQ(std::string(second, 4), std::string("abc\0", 4));
    // The next c_str() must show the new text and not a buffer kept from the earlier calls.
    inner.setZString(ZString("xy"));
    EXPECT_STREQ(inner.c_str(), "xy");
}

TEST(ZStringConvert, CStrStopsAtANulAndPadsWithNuls) {
    ZString view("ab\0cd", 5);
    char* copy = view.c_str();
    // The copy ends at the first NUL, but its room for 5 bytes and a terminator is filled with
    // NULs, so "cd" does not appear.
    EXPECT_EQ(std::string(copy, 6), std::string("ab\0\0\0\0", 6));
}

TEST(ZStringConvert, Substrings) {
    struct Case {
        int start;
        int len;
        const char* view;
    };
    // Positions count from the start of the view, although its cursor is at 4. A length that runs
    // past the end is cut: 3 and 10 give "lo".
    const Case cases[] = {
        {1, 3, "ell"}, {3, 10, "lo"}, {0, 0, ""}, {0, 5, "hello"}, {5, 1, ""}, {9, 2, ""},
    };
    ZString text = viewAt("hello", 4);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << ", " << c.len);
        ZString piece = text.substring(c.start, c.len);
        EXPECT_EQ(piece.str(), c.view);
        EXPECT_EQ(piece.getCursor(), piece.getData());
    }
    EXPECT_EQ(text.substring(2).str(), "llo");
    EXPECT_EQ(text.substring(0).str(), "hello");
    // A start at the end or beyond gives a view with no data at all, not one that points past the
    // text.
    EXPECT_EQ(text.substring(5).getData(), nullptr);
    EXPECT_EQ(text.substring(9).getData(), nullptr);
    EXPECT_EQ(text.substring(9, 1).getData(), nullptr);
}

// Stream output.

TEST(ZStringStream, WritesTheWholeViewWhereverTheCursorIs) {
    EXPECT_EQ(written(viewAt("abc", 3)), "abc");
    EXPECT_EQ(written(ZString("a\0b", 3)), std::string("a\0b", 3));
    EXPECT_EQ(written(ZString("abcdef", 2)), "ab");

    std::ostringstream os;
    // The length of the view or string decides what is written, so the NUL in the middle passes
    // through and 5 bytes arrive.
    os << ZString("x") << std::string("y\0z", 3) << ZString("w");
    EXPECT_EQ(os.str(), std::string("xy\0zw", 5));

    std::ostringstream plus;
    // On a stream, + writes just as << does and returns something the next + can write to. Here it
    // gives "a", "cd" and "e" in turn.
    plus + ZString("ab", 1) + "cd" + ZString("e");
    EXPECT_EQ(plus.str(), "acde");
}

} // namespace
} // namespace vantor
