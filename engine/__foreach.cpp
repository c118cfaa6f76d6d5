#include "__foreach"

#include "Number"

#include <charconv>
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
        : next(text.data()), end(text.data() + text.size()), separator(separator), lines(lines) {}

    // How many pieces there are, counted without keeping any.
    size_t count() const {
        if (next == end)
            return 0;
        size_t cuts = 0;
        if (separator.size() == 1)
            cuts = countByte(next, end, separator[0]);
        else
            for (const char* cut = find(next); cut != end; cut = find(cut + separator.size()))
                ++cuts;
        return lines && end[-1] == '\n' ? cuts : cuts + 1;
    }

    // The next piece; only as many times as count() says.
    std::string_view take() {
        const char* cut = find(next);
        std::string_view piece(next, static_cast<size_t>(cut - next));
        if (cut != end) {
            next = cut + separator.size();
            if (lines && piece.ends_with('\r'))
                piece.remove_suffix(1);
        }
        return piece;
    }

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

    const MString* join = nullptr;
    if (auto found = variables.find("join"sv); found != variables.end())
        join = &found->second;
    runPasses(viewOf(items->second), separator, lines, flag("trim"), join);
}

// One pass for each piece of items, in order, with the piece under the text of the name
// attribute and the metadata in the loop's own store. Keyed by a view of the name attribute's
// own text, which never changes length, and by the names of the metadata; none of them can be
// an attribute that the loop reads.
void __foreach::runPasses(std::string_view items, std::string_view separator, bool lines, bool trim,
                          const MString* join) {
    const auto local = [&](std::string_view key) -> MString& {
        return variables.try_emplace(ZString(key.data(), key.size())).first->second;
    };
    MString& item = variables.try_emplace(variables.find("name"sv)->second).first->second;
    MString& index = local(indexName);
    MString& first = local(firstName);
    MString& last = local(lastName);
    Pieces pieces(items, separator, lines);
    const size_t count = pieces.count();
    storeDigits(local(countName), count);
    storeFlag(first, true);
    storeFlag(last, false);
    storeDigits(index, 0);

    Run& run = currentRun();
    const char* const where = head.getData();
    size_t longestItem = 0; // the item's bytes held against the memory limit
    for (size_t pass = 1; pass <= count; ++pass) {
        std::string_view piece = pieces.take();
        run.countPass(where);
        if (pass > 1) {
            if (join) {
                out.write(*join);
                run.checkText(out.getLength(), where);
            }
            if (pass == 2)
                storeFlag(first, false);
        }
        if (trim)
            piece = trimBlanks(piece);
        if (piece.size() > longestItem) {
            holdText(piece.size() - longestItem);
            longestItem = piece.size();
        }
        item.assign(piece.data(), piece.size());
        // The index is stepped in place, which costs less than writing the number afresh.
        if (!stepDigits(index))
            storeDigits(index, pass);
        if (pass == count)
            storeFlag(last, true);
        processContainer(container);
        container.reset();
    }
}

} // namespace kiv
