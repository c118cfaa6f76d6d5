// Data::fromJson: simdjson's DOM parser reads the text, and the tree is built from its DOM.
// The DOM keeps the values of numbers, not their texts, and says of a fault only what kind it
// is: a forward scan recovers the texts, and a second reading, only of a text that failed,
// finds the place of its first fault.
#include "Data"

#include "Fault"

#include <simdjson.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <new>
#include <optional>
#include <stdexcept>
#include <vector>

namespace kiv {

namespace {

constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Whether c may stand in the text of a number (which isJsonNumber then reads).
bool isNumberByte(char c) {
    return isDigit(c) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// A cursor that passes over a JSON text in step with the walk of its DOM, which keeps the
// values of numbers but not their texts: at each string it jumps over the bytes that the
// DOM's string at least took, so that what it reads is mostly the bytes between values.
class SourceCursor {
public:
    explicit SourceCursor(std::string_view json)
        : at(json.data()), end(json.data() + json.size()) {}

    // Passes over the next string, whose unescaped text is length bytes long.
    void passString(size_t length) {
        while (at < end && *at != '"')
            ++at;
        // Every escape takes at least as many bytes as it stands for.
        const char* contents = at + 1;
        at = std::min(contents + length, end);
        if (at < end && *at == '"' && !isEscaped(at, contents)) {
            ++at;
            return;
        }
        for (;;) {
            const auto* quote =
                static_cast<const char*>(std::memchr(at, '"', static_cast<size_t>(end - at)));
            if (quote == nullptr) {
                at = end;
                return;
            }
            at = quote + 1;
            if (!isEscaped(quote, contents))
                return;
        }
    }

    // The text of the next number.
    std::string_view number() {
        while (at < end && *at != '-' && !isDigit(*at))
            ++at;
        const char* start = at;
        while (at < end && isNumberByte(*at))
            ++at;
        return std::string_view(start, static_cast<size_t>(at - start));
    }

private:
    // Whether an odd number of backslashes stands before quote, within a string's contents.
    static bool isEscaped(const char* quote, const char* contents) {
        const char* escapes = quote;
        while (escapes > contents && escapes[-1] == '\\')
            --escapes;
        return (quote - escapes) % 2 == 1;
    }

    const char* at;
    const char* end;
};

struct JsonFault {
    const char* where;
    const char* message;
};

// Reads a JSON text that the parser refused up to its first fault, to say where it is.
//
// document := blanks value blanks
// value    := string | number | "true" | "false" | "null"
//           | "[" blanks [ value blanks { "," blanks value blanks } ] "]"
//           | "{" blanks [ member blanks { "," blanks member blanks } ] "}"
// member   := string blanks ":" blanks value
class JsonFaultFinder {
public:
    JsonFaultFinder(std::string_view text, size_t start) : text(text), at(start) {}

    std::optional<JsonFault> firstFault() {
        for (;;) {
            skipBlanks();
            const Step step = startValue();
            if (step == Step::failed)
                return fault;
            if (step == Step::opened)
                continue;
            if (!closeCompleted())
                return fault;
            if (open.empty())
                return std::nullopt;
        }
    }

private:
    enum class Step { failed, opened, completed };

    bool fail(size_t place, const char* message) {
        fault = JsonFault{text.data() + place, message};
        return false;
    }
    bool next(char c) const { return at < text.size() && text[at] == c; }
    void skipBlanks() {
        while (at < text.size() && isBlank(text[at]))
            ++at;
    }

    // Reads the value at the cursor: a text whole, or the opening of a list or record with
    // its first key.
    Step startValue() {
        if (next('[') || next('{')) {
            if (open.size() == static_cast<size_t>(maxDataNesting)) {
                fail(at, "Data is nested too deeply.");
                return Step::failed;
            }
            const char opening = text[at++];
            open.push_back(opening);
            skipBlanks();
            if (next(opening == '[' ? ']' : '}')) {
                ++at;
                open.pop_back();
                return Step::completed;
            }
            if (opening == '{' && !member())
                return Step::failed;
            return Step::opened;
        }
        const bool read = next('"')                                              ? string()
                          : next('-') || (at < text.size() && isDigit(text[at])) ? number()
                                                                                 : literal();
        return read ? Step::completed : Step::failed;
    }

    // After a value: closes the lists and records it completes, and passes the comma before
    // the next value (and its key); true at the end of the text after the root.
    bool closeCompleted() {
        for (;;) {
            skipBlanks();
            if (open.empty())
                return at == text.size() ||
                       fail(at, "Expected the end of the data after its root value.");
            const bool inList = open.back() == '[';
            if (next(inList ? ']' : '}')) {
                ++at;
                open.pop_back();
                continue;
            }
            if (!next(','))
                return fail(at, inList ? "Expected ',' or ']' after a value in a list."
                                       : "Expected ',' or '}' after a value in a record.");
            ++at;
            skipBlanks();
            return inList || member();
        }
    }

    // A record's key and the colon after it.
    bool member() {
        if (!next('"'))
            return fail(at, "Expected a key in double quotes.");
        if (!string())
            return false;
        skipBlanks();
        if (!next(':'))
            return fail(at, "Expected ':' after a key.");
        ++at;
        return true;
    }

    bool string() {
        const size_t opening = at++;
        while (at < text.size()) {
            const auto byte = static_cast<unsigned char>(text[at]);
            if (byte == '"') {
                ++at;
                return true;
            }
            if (byte == '\\') {
                if (!escape())
                    return false;
            } else if (byte < 0x20) {
                return fail(at, "A control character in a string must be written as an escape.");
            } else if (byte >= 0x80) {
                const size_t length = multiByteCharacterLength(text.substr(at));
                if (length == 0)
                    return fail(at, "Invalid UTF-8.");
                at += length;
            } else {
                ++at;
            }
        }
        return fail(opening, "A string is not closed.");
    }

    // escape := "\" ( one of "\"\\/bfnrt" | "u" hex hex hex hex ), a surrogate's \u escape
    // followed by the other half of its pair
    bool escape() {
        const size_t backslash = at++;
        if (at < text.size() &&
            std::string_view("\"\\/bfnrt").find(text[at]) != std::string_view::npos) {
            ++at;
            return true;
        }
        const std::optional<unsigned> code = unicodeEscape(backslash);
        if (!code)
            return fail(backslash, "Invalid escape in a string.");
        at = backslash + 6;
        if (*code >= 0xDC00 && *code <= 0xDFFF)
            return fail(backslash, "A \\u escape of a surrogate must come in a pair.");
        if (*code >= 0xD800 && *code <= 0xDBFF) {
            const std::optional<unsigned> low = unicodeEscape(at);
            if (!low || *low < 0xDC00 || *low > 0xDFFF)
                return fail(backslash, "A \\u escape of a surrogate must come in a pair.");
            at += 6;
        }
        return true;
    }

    // The code of the \uXXXX escape at place, if one stands there.
    std::optional<unsigned> unicodeEscape(size_t place) const {
        if (text.size() - place < 6 || text[place] != '\\' || text[place + 1] != 'u')
            return std::nullopt;
        unsigned code = 0;
        const char* digits = text.data() + place + 2;
        const auto [stop, error] = std::from_chars(digits, digits + 4, code, 16);
        if (error != std::errc() || stop != digits + 4)
            return std::nullopt;
        return code;
    }

    bool number() {
        const size_t start = at;
        while (at < text.size() && isNumberByte(text[at]))
            ++at;
        const std::string_view number = text.substr(start, at - start);
        if (!Data::isJsonNumber(number))
            return fail(start, "Invalid number.");
        if (!Data::numberInRange(number))
            return fail(start, "Number is out of range.");
        return true;
    }

    bool literal() {
        for (const std::string_view word : {"true", "false", "null"}) {
            if (text.substr(at).starts_with(word)) {
                at += word.size();
                return true;
            }
        }
        return fail(at, "Expected a value.");
    }

    std::string_view text;
    size_t at;
    std::vector<char> open; // the lists ("[") and records ("{") that the cursor is in
    JsonFault fault{};
};

// Raises the fault of text, which the parser refused with error.
[[noreturn]] void raiseJsonFault(std::string_view text, size_t start, simdjson::error_code error) {
    if (error == simdjson::MEMALLOC)
        throw std::bad_alloc();
    if (error == simdjson::CAPACITY)
        throw std::length_error("Data is too large.");
    const std::optional<JsonFault> fault = JsonFaultFinder(text, start).firstFault();
    if (fault)
        raiseInData(fault->message, text, fault->where);
    raiseInData(simdjson::error_message(error), text, text.data() + start);
}

// Builds the tree of a DOM of json, a text that starts at start of text.
class DomWalk {
public:
    DomWalk(std::string_view text, size_t start)
        : text(text), start(start), source(text.substr(start)) {}

    // Gives element, and everything it holds, to the builder.
    void give(simdjson::dom::element element) {
        using Type = simdjson::dom::element_type;
        switch (element.type()) {
        case Type::ARRAY: {
            // The array itself, not a reference into the result that gives it, which a range
            // for over the call would leave dangling.
            const simdjson::dom::array list = element.get_array().value_unsafe();
            open();
            builder.beginList();
            for (const simdjson::dom::element value : list)
                give(value);
            builder.end();
            break;
        }
        case Type::OBJECT: {
            const simdjson::dom::object record = element.get_object().value_unsafe();
            open();
            builder.beginRecord();
            for (const simdjson::dom::key_value_pair field : record) {
                source.passString(field.key.size());
                builder.key(field.key);
                give(field.value);
            }
            builder.end();
            break;
        }
        case Type::STRING: {
            const std::string_view string = element.get_string().value_unsafe();
            source.passString(string.size());
            builder.string(string);
            break;
        }
        case Type::INT64:
        case Type::UINT64:
        case Type::DOUBLE:
            builder.number(source.number());
            break;
        case Type::BOOL:
            builder.boolean(element.get_bool().value_unsafe());
            break;
        case Type::NULL_VALUE:
            builder.null();
            break;
        }
    }

    std::shared_ptr<const Data> finish() { return builder.finish(); }

private:
    // Before a list or record: the parser, whose depth counts a text inside the deepest list
    // too, lets one more list or record through than the data may nest.
    void open() {
        if (builder.depth() == maxDataNesting)
            raiseJsonFault(text, start, simdjson::DEPTH_ERROR);
    }

    std::string_view text;
    size_t start;
    Data::Builder builder;
    SourceCursor source;
};

} // namespace

std::shared_ptr<const Data> Data::fromJson(std::string_view text, Root root) {
    const size_t start = text.starts_with(byteOrderMark) ? byteOrderMark.size() : 0;
    const std::string_view json = text.substr(start);
    simdjson::dom::parser parser;
    simdjson::dom::element element;
    simdjson::error_code error = parser.allocate(json.size(), maxDataNesting + 1);
    if (!error)
        error = parser.parse(json.data(), json.size()).get(element);
    if (error)
        raiseJsonFault(text, start, error);
    if (root == Root::record && element.type() != simdjson::dom::element_type::OBJECT) {
        const size_t first = json.find_first_not_of(" \t\n\r");
        raiseInData("Data root must be a record.", text, json.data() + first);
    }
    DomWalk walk(text, start);
    walk.give(element);
    return walk.finish();
}

} // namespace kiv
