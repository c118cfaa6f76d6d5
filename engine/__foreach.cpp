#include "__foreach"

#include "ExpressionParser"

#include "Escape"
#include "Number"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numeric>
#include <string.h> // memmem
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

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
constexpr std::string_view keyName = "key";

// The names that the item cannot take: the element's attributes and its metadata, which
// the item would hide or be hidden by.
constexpr std::string_view reservedNames[] = {
    "name",    "items",   "separator", "lines",  "trim",  "join",   "in",
    "where",   "sort",    "reverse",   "limit",  "eval",  "escape", "filterblanklines",
    indexName, countName, firstName,   lastName, keyName,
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
        : next(text.data()), end(text.data() + text.size()), separator(separator),
          findSeparatorByte(separator[0]), lines(lines), cut(find(next)) {}

    // How many pieces there are, counted without keeping any.
    size_t count() const {
        if (next == end)
            return 0;
        size_t cuts = 0;
        if (separator.size() == 1)
            cuts = countByte(next, end, separator[0]);
        else
            for (const char* at = find(next); at != end; at = find(at + separator.size()))
                ++cuts;
        return lines && end[-1] == '\n' ? cuts : cuts + 1;
    }

    // The next piece; only as many times as count() says. The cut after it is found at
    // once: the search then runs while the caller works with this piece, not after.
    std::string_view take() {
        const std::string_view piece(next, static_cast<size_t>(cut - next));
        if (cut != end) {
            next = cut + separator.size();
            cut = find(next);
        }
        return piece;
    }
    // take for lines: a carriage return right before the line feed is dropped.
    std::string_view takeLine() {
        const bool beforeLineFeed = cut != end;
        std::string_view line = take();
        if (beforeLineFeed && line.ends_with('\r'))
            line.remove_suffix(1);
        return line;
    }

private:
    // The first occurrence of the separator at or after from, or end. A separator of one
    // byte, the usual one, is found by the inline scan: the items are short, and a call of
    // memmem for each would cost more than the test of the item's bytes.
    const char* find(const char* from) const {
        if (separator.size() == 1)
            return findSeparatorByte(from, end);
        const void* found =
            memmem(from, static_cast<size_t>(end - from), separator.data(), separator.size());
        return found ? static_cast<const char*>(found) : end;
    }

    const char* next;
    const char* const end;
    const std::string_view separator;
    const ByteFinder findSeparatorByte; // the separator's first byte
    const bool lines;
    const char* cut; // the end of the next piece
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

// "foreach tag name cannot be NAME." when name is a reserved name, or null.
const char* __foreach::reservedNameFault(std::string_view name) {
    static const std::vector<std::string> faults = [] {
        std::vector<std::string> texts;
        for (std::string_view reserved : reservedNames)
            texts.push_back("foreach tag name cannot be " + std::string(reserved) + ".");
        return texts;
    }();
    for (size_t at = 0; at < std::size(reservedNames); ++at) {
        if (name == reservedNames[at])
            return faults[at].c_str();
    }
    return nullptr;
}

// The name, present (and, when written without a reference, none of the reserved names), and
// either items or in.
const char* __foreach::staticFault(const ElementShape& shape) {
    const auto name =
        std::find_if(shape.attributes.rbegin(), shape.attributes.rend(),
                     [](const PreparedAttribute& each) { return each.name == "name"sv; });
    if (name == shape.attributes.rend())
        return "foreach tag must have name defined.";
    if (!name->hasReference)
        if (const char* fault = reservedNameFault(name->raw))
            return fault;
    const bool hasItems = shape.has("items"sv);
    const bool hasIn = shape.has("in"sv);
    if (hasItems && hasIn)
        return "foreach tag cannot have both items and in.";
    if (!hasItems && !hasIn)
        return "foreach tag must have items or in defined.";
    return nullptr;
}

// The name attribute, resolved: none of the reserved names.
void __foreach::checkName() {
    if (const char* fault = reservedNameFault(viewOf(variables.find("name"sv)->second)))
        fail(fault);
}

// Whether the attribute is present with the text "true".
bool __foreach::flag(std::string_view attribute) {
    auto found = variables.find(attribute);
    return found != variables.end() && found->second.equals("true");
}

// The raw value of the attribute as written (the last one, when it is given twice), or null.
const PreparedAttribute* __foreach::rawAttribute(std::string_view attribute) const {
    const PreparedAttribute* written = nullptr;
    for (const PreparedAttribute& each : rawAttributes())
        if (each.name == attribute)
            written = &each;
    return written;
}

__foreach::__foreach(ElementSource source, MString& parent, Global& global)
    : Tag(source, parent, global, splitsOf("foreach")) {
    if (const char* fault = staticFault(shape()))
        fail(fault);
    checkName();
    auto items = variables.find("items"sv);
    const PreparedAttribute* in = rawAttribute("in");
    const bool lines = flag("lines");
    std::string_view separator = lines ? "\n"sv : ","sv;
    if (auto found = variables.find("separator"sv); !lines && found != variables.end()) {
        if (found->second.getLength() == 0)
            fail("foreach tag separator cannot be empty.");
        separator = viewOf(found->second);
    }
    if (!hasContainer || !evaluate)
        return;

    MString escapedJoin;
    const MString* join = joinText(escapedJoin);
    const Found found = in ? findIn(trimBlanks(in->raw)) : Found{&items->second, {}};
    if (found.isTree())
        runDataPasses(found.node, join);
    else if (found)
        runPasses(found.textView(), separator, lines, flag("trim"), join);
    else
        processContainer2(); // a path that leads nowhere gives no pass
}

// What the in attribute's path reads: "#[path]" from the stores of the enclosing elements,
// any other as an expression's name reads it; nothing (or, in strict mode, the undefined
// variable's fault) when it leads nowhere.
Found __foreach::findIn(std::string_view path) {
    const bool local = path.starts_with("#[") && path.ends_with(']');
    if (local)
        path = path.substr(2, path.size() - 3);
    const ExpressionScope scope = expressionScope();
    const Found found =
        local ? findLocalPath(scope.locals, path) : findGlobalPath(*scope.global, path);
    if (!found && scope.global->strict)
        Global::undefinedVariable(path, local, head.getData());
    return found;
}

// The positions of the elements of a list or record that the passes take, in their order:
// those for which where holds, sorted by the value of sort (stable; numbers before texts,
// numbers by value, texts by bytes), reversed with reverse="true", the first limit of them.
// The item is bound to each element under test, where and sort read it as #[name].
std::vector<std::uint32_t> __foreach::chosenElements(Data::Node list, LocalStore::Entry& item) {
    std::vector<std::uint32_t> chosen(list.size());
    std::iota(chosen.begin(), chosen.end(), 0);
    holdText(chosen.size() * sizeof(std::uint32_t));
    const ExpressionScope scope = ownStoreScope();
    Run& run = currentRun();
    if (auto where = variables.find("where"sv); where != variables.end()) {
        ExpressionProgram program;
        compileExpression(viewOf(where->second), head.getData(), program);
        std::erase_if(chosen, [&](std::uint32_t position) {
            item.node = list.at(position);
            if (position % stepsBetweenClockReadings == 0)
                run.checkTime(head.getData());
            return !expressionHolds(program, scope);
        });
    }
    if (auto sort = variables.find("sort"sv); sort != variables.end())
        sortElements(chosen, list, item, viewOf(sort->second), scope);
    if (flag("reverse"))
        std::reverse(chosen.begin(), chosen.end());
    if (auto limit = variables.find("limit"sv); limit != variables.end()) {
        double most = 0;
        if (!readNumber(viewOf(limit->second), most) || most < 0 || most != std::trunc(most))
            fail("foreach tag limit is not a number.");
        if (most < static_cast<double>(chosen.size()))
            chosen.resize(static_cast<size_t>(most));
    }
    return chosen;
}

// Sorts the positions by the value of the expression text for each element, stably.
void __foreach::sortElements(std::vector<std::uint32_t>& chosen, Data::Node list,
                             LocalStore::Entry& item, std::string_view text,
                             const ExpressionScope& scope) {
    struct Key {
        bool isText;
        double number;
        std::string text;
    };
    ExpressionProgram program;
    compileExpression(text, head.getData(), program);
    std::vector<Key> keys(list.size());
    Run& run = currentRun();
    size_t held = 0;
    for (size_t at = 0; at < chosen.size(); ++at) {
        item.node = list.at(chosen[at]);
        MString value;
        runExpression(program, scope, value);
        Key& key = keys[chosen[at]];
        key.isText = !readNumber(viewOf(value), key.number);
        if (key.isText)
            key.text.assign(value.getCursor(), value.getLength());
        held += sizeof(Key) + key.text.size();
        if (at % stepsBetweenClockReadings == 0) {
            run.checkTime(head.getData());
            holdText(held);
            held = 0;
        }
    }
    holdText(held);
    std::stable_sort(chosen.begin(), chosen.end(), [&keys](std::uint32_t a, std::uint32_t b) {
        const Key& left = keys[a];
        const Key& right = keys[b];
        if (left.isText != right.isText)
            return right.isText;
        return left.isText ? left.text < right.text : left.number < right.number;
    });
}

// One pass for each element of a list, or entry of a record, that chosenElements keeps, with
// the element bound under the text of the name attribute (its key as the metadata key, for a
// record) and the metadata describing the passes that remain.
void __foreach::runDataPasses(Data::Node list, const MString* join) {
    const auto local = [&](std::string_view key) -> LocalStore::Entry& {
        return *variables.try_emplace(ZString(key.data(), key.size())).first;
    };
    LocalStore::Entry& item = *variables.try_emplace(variables.find("name"sv)->second).first;
    const std::vector<std::uint32_t> chosen = chosenElements(list, item);
    if (chosen.empty()) { // not a pass: the item binds nothing, and no metadata is stored
        item.node = {};
        processContainer2();
        return;
    }
    MString& index = local(indexName).second;
    MString& first = local(firstName).second;
    MString& last = local(lastName).second;
    MString* key = list.isRecord() ? &local(keyName).second : nullptr;
    storeDigits(local(countName).second, chosen.size());
    Run& run = currentRun();
    const char* const where = head.getData();
    for (size_t pass = 1; pass <= chosen.size(); ++pass) {
        run.countPass(where);
        if (pass > 1 && join) {
            out.write(*join);
            run.checkText(out.getLength(), where);
        }
        const std::uint32_t position = chosen[pass - 1];
        item.node = list.at(position);
        if (key) {
            const std::string_view name = list.keyAt(position);
            key->assign(name.data(), name.size());
        }
        storeDigits(index, pass);
        storeFlag(first, pass == 1);
        storeFlag(last, pass == chosen.size());
        if (!processPass())
            return;
    }
}

// The join as the passes write it, null when there is none: the attribute's value, or, under
// html escaping when its text holds references, that text resolved anew into escaped.
const MString* __foreach::joinText(MString& escaped) {
    const auto found = variables.find("join"sv);
    if (found == variables.end())
        return nullptr;
    if (currentRun().escaping() != Escape::html)
        return &found->second;
    const PreparedAttribute* written = nullptr; // the last join given, whose value was kept
    for (const PreparedAttribute& attribute : rawAttributes())
        if (attribute.name == "join"sv)
            written = &attribute;
    if (!written->hasReference)
        return &found->second;
    escaped = resolvedValue(*written, Escape::html);
    currentRun().checkText(escaped.getLength(), head.getData());
    holdText(escaped.getLength());
    return &escaped;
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
    Pieces pieces(items, separator, lines);
    const size_t count = pieces.count();
    if (count == 0) { // not a pass: the store holds no item nor metadata
        processContainer2();
        return;
    }
    MString& item = variables.try_emplace(variables.find("name"sv)->second).first->second;
    MString& index = local(indexName);
    MString& first = local(firstName);
    MString& last = local(lastName);
    storeDigits(local(countName), count);
    storeFlag(first, true);
    storeFlag(last, false);
    storeDigits(index, 0);

    Run& run = currentRun();
    const char* const where = head.getData();
    size_t longestItem = 0;   // the item's bytes held against the memory limit
    bool metadataRead = true; // whether a pass may read the metadata
    // Compiled twice: a pass over a plain list (no lines, trim, join nor memory limit) tests
    // none of those options.
    const auto passes = [&](auto plainList) {
        constexpr bool plain = decltype(plainList)::value;
        for (size_t pass = 1; pass <= count; ++pass) {
            std::string_view piece = plain || !lines ? pieces.take() : pieces.takeLine();
            run.countPass(where);
            if constexpr (!plain) {
                if (pass > 1 && join) {
                    out.write(*join);
                    run.checkText(out.getLength(), where);
                }
                if (trim)
                    piece = trimBlanks(piece);
                if (piece.size() > longestItem) {
                    holdText(piece.size() - longestItem);
                    longestItem = piece.size();
                }
            }
            if (pass <= 3) {
                if (pass == 2)
                    storeFlag(first, false);
                // Keeping the metadata costs a short body that reads none an eighth of its
                // pass. The body's region is known from the third pass on, however the
                // document was read.
                if (pass == 3)
                    metadataRead = containerMayRead({indexName, countName, firstName, lastName});
            }
            item.assign(piece.data(), piece.size());
            if (metadataRead) {
                // The index is stepped in place, which costs less than writing the number
                // afresh.
                if (!stepDigits(index))
                    storeDigits(index, pass);
                if (pass == count)
                    storeFlag(last, true);
            }
            if (!processPass())
                return;
        }
    };
    if (!lines && !trim && !join && !run.tracksMemory())
        passes(std::true_type{});
    else
        passes(std::false_type{});
}

} // namespace kiv
