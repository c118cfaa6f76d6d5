#include "__foreach"

#include "Number"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string.h> // memmem
#include <string_view>

using vantor::MString;
using vantor::ZString;
using namespace std::string_view_literals;

namespace kiv {

namespace {

// The names under which a pass stores its metadata beside the item.
constexpr std::string_view indexName = "index";
constexpr std::string_view countName = "count";
constexpr std::string_view firstName = "first";
constexpr std::string_view lastName = "last";

// The names that the item cannot take: the element's attributes and its metadata, which
// the item would hide or be hidden by.
constexpr std::string_view reservedNames[] = {
    "name",   "items",  "separator",        "lines",   "trim",    "join",
    "eval",   "escape", "filterblanklines", indexName, countName, firstName,
    lastName,
};

std::string_view viewOf(const MString& text) {
    return {text.getCursor(), text.getLength()};
}

// The pieces of a text cut at every occurrence of a separator, found left to right without
// overlap, taken one at a time, in time linear in the text whatever the separator. For
// lines the separator is a line feed: a carriage return right before one is dropped, and a
// final one starts no empty piece. An empty text has no piece.
class Pieces {
public:
    Pieces(std::string_view text, std::string_view separator, bool lines)
        : next(text.data()), end(text.data() + text.size()), separator(separator), lines(lines),
          more(!text.empty()) {}

    // How many pieces there are, counted without keeping any.
    size_t count() const {
        if (!more)
            return 0;
        size_t pieces = 1;
        for (const char* cut = find(next); cut != end; cut = find(cut + separator.size()))
            ++pieces;
        return lines && end[-1] == '\n' ? pieces - 1 : pieces;
    }

    // Takes the next piece into piece; false when none is left.
    bool take(std::string_view& piece) {
        if (!more)
            return false;
        const char* cut = find(next);
        piece = std::string_view(next, static_cast<size_t>(cut - next));
        if (cut == end) {
            more = false;
            return true;
        }
        next = cut + separator.size();
        if (lines) {
            if (piece.ends_with('\r'))
                piece.remove_suffix(1);
            more = next != end;
        }
        return true;
    }

    // Whether the piece taken last was the last one.
    bool taken() const { return !more; }

private:
    // The first occurrence of the separator at or after from, or end. A separator of one
    // byte, the usual one, is found by the inline scan: the items are short, and a call of
    // memmem for each would cost more than the test of the item's bytes.
    const char* find(const char* from) const {
        if (separator.size() == 1)
            return findByte(from, end, separator[0]);
        const void* found =
            memmem(from, static_cast<size_t>(end - from), separator.data(), separator.size());
        return found ? static_cast<const char*>(found) : end;
    }

    const char* next;
    const char* const end;
    const std::string_view separator;
    const bool lines;
    bool more;
};

// A count from 0 kept as its decimal digits, which a pass steps on in place: cheaper than
// writing the number afresh each time. Twenty digits hold any count of passes.
class DecimalCount {
public:
    DecimalCount() { std::memset(text, '0', sizeof text); }
    // Steps to the next number.
    void step() {
        char* digit = text + sizeof text - 1;
        while (*digit == '9')
            *digit-- = '0';
        ++*digit;
        first = std::min(first, digit);
    }
    ZString digits() const {
        return ZString(first, static_cast<size_t>(text + sizeof text - first));
    }

private:
    char text[20];
    char* first = text + sizeof text - 1; // the leading digit
};

// Stores a number as plain digits.
void storeDigits(MString& variable, size_t number) {
    char text[24];
    const auto written = std::to_chars(text, text + sizeof text, number);
    variable = ZString(text, static_cast<size_t>(written.ptr - text));
}

void storeFlag(MString& variable, bool value) {
    variable = value ? ZString("true", 4) : ZString("false", 5);
}

} // namespace

// The name attribute: present, and none of the reserved names.
void __foreach::checkName() {
    auto name = variables.find("name"sv);
    if (name == variables.end())
        fail("foreach tag must have name defined.");
    for (std::string_view reserved : reservedNames) {
        if (viewOf(name->second) == reserved) {
            const std::string text = "foreach tag name cannot be " + std::string(reserved) + ".";
            fail(text.c_str());
        }
    }
}

// Whether the attribute is present with the text "true".
bool __foreach::flag(std::string_view attribute) {
    auto found = variables.find(attribute);
    return found != variables.end() && found->second.equals("true");
}

__foreach::__foreach(ZString& in, MString& parent, Global& global) : Tag(in, parent, global, "") {
    checkName();
    auto items = variables.find("items"sv);
    if (items == variables.end())
        fail("foreach tag must have items defined.");
    const bool lines = flag("lines");
    std::string_view separator = lines ? "\n"sv : ","sv;
    if (auto found = variables.find("separator"sv); !lines && found != variables.end()) {
        if (found->second.getLength() == 0)
            fail("foreach tag separator cannot be empty.");
        separator = viewOf(found->second);
    }
    if (!hasContainer || !evaluate)
        return;

    const bool trim = flag("trim");
    auto join = variables.find("join"sv);
    Pieces pieces(viewOf(items->second), separator, lines);
    // Keyed by a view of the name attribute's own text, which never changes length, and
    // by the names of the metadata; none of them can be an attribute that the loop reads.
    const auto local = [&](std::string_view key) -> MString& {
        return variables.try_emplace(ZString(key.data(), key.size())).first->second;
    };
    MString& item = variables.try_emplace(variables.find("name"sv)->second).first->second;
    MString& index = local(indexName);
    MString& first = local(firstName);
    MString& last = local(lastName);
    storeDigits(local(countName), pieces.count());

    storeFlag(first, true);
    storeFlag(last, false);

    size_t longestItem = 0; // the item's bytes held against the memory limit
    DecimalCount indexDigits;
    std::string_view piece;
    for (size_t pass = 1; pieces.take(piece); ++pass) {
        currentRun().countPass(head.getData());
        if (pass > 1 && join != variables.end()) {
            out.write(join->second);
            currentRun().checkText(out.getLength(), head.getData());
        }
        if (trim)
            piece = trimBlanks(piece);
        if (piece.size() > longestItem) {
            holdText(piece.size() - longestItem);
            longestItem = piece.size();
        }
        item = ZString(piece.data(), piece.size());
        indexDigits.step();
        index = indexDigits.digits();
        if (pass == 2)
            storeFlag(first, false);
        if (pieces.taken())
            storeFlag(last, true);
        processContainer(container);
        container.reset();
    }
}

} // namespace kiv
