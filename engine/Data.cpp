#include "Data"

#include "../Vantor/Exception"
#include "../Vantor/ZString"
#include "Fault"

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <unordered_map>

namespace kiv {

namespace {

// Every tree's texts start with the texts of the booleans, so that a boolean is a text like
// any other.
constexpr std::string_view booleanTexts = "falsetrue";

[[noreturn]] void misuse(const std::string& what) {
    throw vantor::Exception("Data builder: " + what);
}

// index as an index or offset of the layout, which counts in 32 bits.
std::uint32_t fitted(size_t index) {
    if (index > UINT32_MAX)
        throw std::length_error("Data is too large.");
    return static_cast<std::uint32_t>(index);
}

// A sequence of keys as one text, each key as its length (4 bytes) and its bytes, so that
// sequences compare and hash as texts.
void appendKey(std::string& sequence, std::string_view key) {
    const std::uint32_t length = fitted(key.size());
    sequence.append(reinterpret_cast<const char*>(&length), sizeof length);
    sequence.append(key);
}

std::vector<std::string_view> keysOf(std::string_view sequence) {
    std::vector<std::string_view> keys;
    while (!sequence.empty()) {
        std::uint32_t length;
        std::memcpy(&length, sequence.data(), sizeof length);
        keys.push_back(sequence.substr(sizeof length, length));
        sequence.remove_prefix(sizeof length + length);
    }
    return keys;
}

// The positions of keys in the order of their bytes, equal keys in the order given.
std::vector<std::uint32_t> sortedPositions(const std::vector<std::string_view>& keys) {
    std::vector<std::uint32_t> positions(keys.size());
    std::iota(positions.begin(), positions.end(), 0);
    std::stable_sort(positions.begin(), positions.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return keys[a] < keys[b]; });
    return positions;
}

// Whether a and b hold the same bytes: a loop for the short texts that keys mostly are,
// which costs less than the call to memcmp that comparing them as views makes.
bool sameBytes(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    if (a.size() > 16)
        return std::memcmp(a.data(), b.data(), a.size()) == 0;
    for (size_t at = 0; at < a.size(); ++at)
        if (a[at] != b[at])
            return false;
    return true;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The bytes that appendJsonString writes as escapes: the quote, the backslash, the control
// bytes, "<", ">" and "&", and 0xE2, the first byte of U+2028 and U+2029. A table, so that
// the common byte costs one look-up.
constexpr std::array<bool, 256> escapedInString = [] {
    std::array<bool, 256> escaped{};
    for (int byte = 0; byte < 0x20; ++byte)
        escaped[byte] = true;
    for (const unsigned char byte : {'"', '\\', '<', '>', '&'})
        escaped[byte] = true;
    escaped[0xE2] = true;
    return escaped;
}();

// Whether text starts with U+2028 or U+2029, which JSON holds as they are and a script does
// not.
bool startsWithLineOrParagraphSeparator(std::string_view text) {
    return text.starts_with("\xE2\x80\xA8") || text.starts_with("\xE2\x80\xA9");
}

void appendUnicodeEscape(std::string& to, unsigned code) {
    static constexpr char hexDigits[] = "0123456789abcdef";
    to += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4)
        to += hexDigits[(code >> shift) & 0xf];
}

// Writes the escape of the byte (or separator) that starts text; the bytes it took.
size_t appendEscape(std::string& to, std::string_view text) {
    const auto byte = static_cast<unsigned char>(text[0]);
    switch (byte) {
    case '"':
        to += "\\\"";
        return 1;
    case '\\':
        to += "\\\\";
        return 1;
    case '\b':
        to += "\\b";
        return 1;
    case '\f':
        to += "\\f";
        return 1;
    case '\n':
        to += "\\n";
        return 1;
    case '\r':
        to += "\\r";
        return 1;
    case '\t':
        to += "\\t";
        return 1;
    case 0xE2:
        appendUnicodeEscape(to, text[2] == '\xA8' ? 0x2028 : 0x2029);
        return 3;
    default:
        appendUnicodeEscape(to, byte);
        return 1;
    }
}

} // namespace

class Data::ShapeTable {
public:
    // The shape of sequence (see appendKey), if one was added.
    std::optional<std::uint32_t> find(std::string_view sequence) const {
        const auto found = shapes.find(sequence);
        return found == shapes.end() ? std::nullopt : std::optional(found->second);
    }

    // Adds to data the shape of sequence, whose keys are all different.
    std::uint32_t add(Data& data, std::string_view sequence) {
        const std::vector<std::string_view> keys = keysOf(sequence);
        const std::uint32_t firstKey = fitted(data.keys.size());
        for (const std::string_view key : keys) {
            data.keys.push_back({fitted(data.texts.size()), fitted(key.size())});
            data.texts.append(key.data(), key.size());
        }
        const std::vector<std::uint32_t> positions = sortedPositions(keys);
        data.sortedKeys.insert(data.sortedKeys.end(), positions.begin(), positions.end());
        const std::uint32_t shape = fitted(data.shapes.size());
        data.shapes.push_back({firstKey, fitted(keys.size())});
        shapes.emplace(sequence, shape);
        return shape;
    }

private:
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view text) const {
            return std::hash<std::string_view>()(text);
        }
    };
    std::unordered_map<std::string, std::uint32_t, Hash, std::equal_to<>> shapes;
};

struct Data::Builder::State {
    // A list or record being built, and what is kept at its depth for the next.
    struct Level {
        void open(bool record) {
            isRecord = record;
            keyGiven = false;
            nesting = 0;
            values.clear();
            keys.clear();
            keyCount = 0;
            matchesLastShape = lastShape.has_value();
        }

        bool isRecord = false;
        bool keyGiven = false; // a key waits for its value
        int nesting = 0;       // the deepest of its values
        std::vector<Entry> values;
        // The shape of the last record closed at this depth, which the next one (the next row
        // of a table) most likely has too. While the keys given match its first ones, they
        // are only counted; the first that differs writes them all into keys.
        std::optional<std::uint32_t> lastShape;
        bool matchesLastShape = false;
        std::uint32_t keyCount = 0;
        std::string keys; // as appendKey writes them
    };

    State() { data->texts.append(booleanTexts.data(), booleanTexts.size()); }

    std::shared_ptr<Data> data = std::make_shared<Data>();
    ShapeTable shapeTable;
    std::vector<Level> levels; // the open ones first, depth of them
    int depth = 0;
    std::optional<Built> root;
    std::optional<Built> last;

    Level* innermost() { return depth == 0 ? nullptr : &levels[depth - 1]; }

    // Refuses a value where none may stand: after the root, or in a record before its key.
    void expectValue() {
        const Level* level = innermost();
        if (level == nullptr && root)
            misuse("a value after the root.");
        if (level != nullptr && level->isRecord && !level->keyGiven)
            misuse("a value in a record needs its key first.");
    }

    // Places a value where expectValue allows one.
    void place(Entry entry, int nesting) {
        const Built built{entry, nesting};
        if (Level* level = innermost()) {
            level->values.push_back(entry);
            level->keyGiven = false;
            level->nesting = std::max(level->nesting, nesting);
        } else {
            root = built;
        }
        last = built;
    }

    void placeText(std::string_view text, Kind kind) {
        expectValue();
        const std::uint32_t offset = fitted(data->texts.size());
        fitted(data->texts.size() + text.size());
        data->texts.append(text.data(), text.size());
        place({offset, static_cast<std::uint32_t>(text.size()), 0, kind}, 0);
    }

    void begin(bool isRecord) {
        expectValue();
        if (depth >= maxDataNesting)
            dataNestedTooDeeply({}, nullptr);
        if (levels.size() == static_cast<size_t>(depth))
            levels.emplace_back();
        levels[depth++].open(isRecord);
    }

    void giveKey(Level& level, std::string_view key) {
        if (level.matchesLastShape) {
            const std::uint32_t shape = *level.lastShape;
            if (level.keyCount < data->shapes[shape].count &&
                sameBytes(data->keyOf(shape, level.keyCount), key)) {
                ++level.keyCount;
                return;
            }
            writeMatchedKeys(level);
        }
        appendKey(level.keys, key);
        ++level.keyCount;
    }

    // Writes the keys that level's record has matched of the last shape into its keys.
    void writeMatchedKeys(Level& level) {
        for (std::uint32_t position = 0; position < level.keyCount; ++position)
            appendKey(level.keys, data->keyOf(*level.lastShape, position));
        level.matchesLastShape = false;
    }

    // The shape of the record of level, whose later entries of a key given twice are dropped
    // first.
    std::uint32_t shapeOf(Level& level) {
        if (level.matchesLastShape) {
            if (level.keyCount == data->shapes[*level.lastShape].count)
                return *level.lastShape;
            writeMatchedKeys(level);
        }
        std::optional<std::uint32_t> shape = shapeTable.find(level.keys);
        if (!shape) {
            keepFirstOfEachKey(level);
            shape = shapeTable.find(level.keys);
            if (!shape)
                shape = shapeTable.add(*data, level.keys);
        }
        level.lastShape = shape;
        return *shape;
    }

    // Drops each entry of level's record whose key an earlier one has, which takes the value
    // of the key's last entry.
    static void keepFirstOfEachKey(Level& level) {
        const std::vector<std::string_view> keys = keysOf(level.keys);
        const std::vector<std::uint32_t> order = sortedPositions(keys);
        std::vector<bool> dropped(keys.size());
        bool anyDropped = false;
        for (size_t group = 0; group < order.size();) {
            size_t end = group + 1;
            while (end < order.size() && keys[order[end]] == keys[order[group]])
                dropped[order[end++]] = true;
            if (end - group > 1) {
                level.values[order[group]] = level.values[order[end - 1]];
                anyDropped = true;
            }
            group = end;
        }
        if (!anyDropped)
            return;
        std::vector<Entry> values;
        std::string sequence;
        for (size_t position = 0; position < keys.size(); ++position) {
            if (dropped[position])
                continue;
            values.push_back(level.values[position]);
            appendKey(sequence, keys[position]);
        }
        level.values = std::move(values);
        level.keys = std::move(sequence);
    }

    void end() {
        Level* level = innermost();
        if (level == nullptr)
            misuse("an end with nothing open.");
        if (level->isRecord && level->keyGiven)
            misuse("a key without its value.");
        Entry entry{};
        entry.kind = Kind::list;
        if (level->isRecord) {
            entry.kind = Kind::record;
            entry.shape = shapeOf(*level);
        }
        Array<Entry>& entries = data->entries;
        entry.first = fitted(entries.size());
        entry.count = fitted(level->values.size());
        fitted(entries.size() + level->values.size());
        entries.append(level->values.data(), level->values.size());
        const int nesting = level->nesting + 1;
        --depth;
        place(entry, nesting);
    }
};

Data::Builder::Builder() : state(std::make_unique<State>()) {}

Data::Builder::~Builder() = default;

Data::Builder& Data::Builder::key(std::string_view key) {
    State::Level* level = state->innermost();
    if (level == nullptr || !level->isRecord)
        misuse("a key outside a record.");
    if (level->keyGiven)
        misuse("a key after a key.");
    state->giveKey(*level, key);
    level->keyGiven = true;
    return *this;
}

Data::Builder& Data::Builder::string(std::string_view text) {
    state->placeText(text, Kind::string);
    return *this;
}

Data::Builder& Data::Builder::number(std::string_view text) {
    if (!isJsonNumber(text))
        misuse(quotedForMessage(text) + " is not a number.");
    state->placeText(text, Kind::number);
    return *this;
}

Data::Builder& Data::Builder::number(double value) {
    if (!std::isfinite(value))
        return null();
    char text[32];
    const auto written = std::to_chars(text, text + sizeof text, value);
    return number(std::string_view(text, static_cast<size_t>(written.ptr - text)));
}

Data::Builder& Data::Builder::boolean(bool value) {
    state->expectValue();
    const std::string_view text = value ? "true" : "false";
    const auto offset = static_cast<std::uint32_t>(booleanTexts.find(text));
    state->place({offset, static_cast<std::uint32_t>(text.size()), 0, Kind::boolean}, 0);
    return *this;
}

Data::Builder& Data::Builder::null() {
    state->expectValue();
    state->place({0, 0, 0, Kind::null}, 0);
    return *this;
}

Data::Builder& Data::Builder::beginList() {
    state->begin(false);
    return *this;
}

Data::Builder& Data::Builder::beginRecord() {
    state->begin(true);
    return *this;
}

Data::Builder& Data::Builder::end() {
    state->end();
    return *this;
}

Data::Builder::Built Data::Builder::last() const {
    if (!state->last)
        misuse("no value given yet.");
    return *state->last;
}

Data::Builder& Data::Builder::add(Built built) {
    state->expectValue();
    if (state->depth + built.nesting > maxDataNesting)
        dataNestedTooDeeply({}, nullptr);
    state->place(built.entry, built.nesting);
    return *this;
}

int Data::Builder::depth() const {
    return state->depth;
}

std::shared_ptr<const Data> Data::Builder::finish() {
    if (state->depth != 0 || !state->root)
        misuse("the tree is not complete.");
    Data& data = *state->data;
    data.rootIndex = fitted(data.entries.size());
    data.entries.push_back(state->root->entry);
    data.entries.shrinkToFit();
    data.texts.shrinkToFit();
    data.shapes.shrink_to_fit();
    data.keys.shrink_to_fit();
    data.sortedKeys.shrink_to_fit();
    std::shared_ptr<const Data> finished = std::move(state->data);
    state = std::make_unique<State>();
    return finished;
}

std::string_view Data::Node::text() const {
    if (data == nullptr || !isText())
        return {};
    return data->textAt(entry().first, entry().count);
}

Data::Node Data::Node::at(size_t position) const {
    if (position >= size())
        return {};
    return Node(data, entry().first + static_cast<std::uint32_t>(position));
}

std::string_view Data::Node::keyAt(size_t position) const {
    if (data == nullptr || !isRecord() || position >= size())
        return {};
    return data->keyOf(entry(), static_cast<std::uint32_t>(position));
}

Data::Node Data::Node::find(std::string_view key) const {
    if (data == nullptr || !isRecord())
        return {};
    const std::uint32_t position = data->positionOf(entry(), key);
    return position < entry().count ? Node(data, entry().first + position) : Node();
}

Data::Node Data::Node::child(std::string_view part) const {
    if (data == nullptr || isText())
        return {};
    if (isRecord())
        return find(part);
    // index := digit { digit }, below size()
    if (part.empty() || !std::all_of(part.begin(), part.end(), isDigit))
        return {};
    size_t index = 0;
    const auto [stop, error] = std::from_chars(part.data(), part.data() + part.size(), index);
    return error == std::errc() ? at(index) : Node();
}

bool Data::Node::truth() const {
    if (data == nullptr)
        return false;
    if (!isText())
        return size() > 0;
    const std::string_view value = text();
    return vantor::ZString(value.data(), value.size()).boolValue();
}

std::uint32_t Data::positionOf(const Entry& record, std::string_view key) const {
    const Shape& shape = shapes[record.shape];
    const std::uint32_t* sorted = sortedKeys.data() + shape.firstKey;
    const std::uint32_t* found =
        std::lower_bound(sorted, sorted + shape.count, key, [&](std::uint32_t position, auto k) {
            return keyOf(record, position) < k;
        });
    return found != sorted + shape.count && keyOf(record, *found) == key ? *found : record.count;
}

bool Data::isJsonNumber(std::string_view text) {
    const char* at = text.data();
    const char* end = at + text.size();
    // The comparisons spelled out: this runs for every number a text loads.
    const auto digits = [&] {
        const char* start = at;
        while (at < end && isDigit(*at))
            ++at;
        return at > start;
    };
    if (at < end && *at == '-')
        ++at;
    if (at < end && *at == '0')
        ++at;
    else if (!digits())
        return false;
    if (at < end && *at == '.' && (++at, !digits()))
        return false;
    if (at < end && (*at == 'e' || *at == 'E')) {
        ++at;
        if (at < end && (*at == '+' || *at == '-'))
            ++at;
        if (!digits())
            return false;
    }
    return at == end;
}

namespace {

// Whether number, a JSON number that is out of the range of a double, is too large for one
// (rather than too small): whether its first digit other than 0 stands for a power of ten
// above 1. A number beyond the range lies far enough from 1 that the sign tells.
bool tooLarge(std::string_view number) {
    const size_t exponentAt = std::min(number.find_first_of("eE"), number.size());
    long exponent = 0;
    if (exponentAt < number.size()) {
        std::string_view digits = number.substr(exponentAt + 1);
        const bool negative = digits.starts_with('-');
        if (digits.starts_with('-') || digits.starts_with('+'))
            digits.remove_prefix(1);
        if (std::from_chars(digits.data(), digits.data() + digits.size(), exponent).ec !=
            std::errc())
            exponent = LONG_MAX / 2;
        if (negative)
            exponent = -exponent;
    }
    std::string_view mantissa = number.substr(0, exponentAt);
    if (mantissa.starts_with('-'))
        mantissa.remove_prefix(1);
    const size_t point = std::min(mantissa.find('.'), mantissa.size());
    const size_t first = mantissa.find_first_not_of("0.");
    if (first == std::string_view::npos)
        return false;
    const long place =
        first < point ? static_cast<long>(point - first - 1) : -static_cast<long>(first - point);
    return exponent + place > 0;
}

} // namespace

bool Data::numberInRange(std::string_view number) {
    if (number.find_first_of(".eE") == std::string_view::npos) {
        const char* end = number.data() + number.size();
        std::int64_t whole;
        std::uint64_t positive;
        return std::from_chars(number.data(), end, whole).ec == std::errc() ||
               std::from_chars(number.data(), end, positive).ec == std::errc();
    }
    double value;
    return std::from_chars(number.data(), number.data() + number.size(), value).ec !=
               std::errc::result_out_of_range ||
           !tooLarge(number);
}

bool Data::appendJson(std::string& to, Node node, size_t limit) {
    if (!node)
        return true;
    switch (node.kind()) {
    case Kind::string:
        appendJsonString(to, node.text());
        break;
    case Kind::number:
    case Kind::boolean:
        to += node.text();
        break;
    case Kind::null:
        to += "null";
        break;
    case Kind::list:
        to += '[';
        for (size_t position = 0; position < node.size(); ++position) {
            if (position > 0)
                to += ',';
            if (!appendJson(to, node.at(position), limit))
                return false;
        }
        to += ']';
        break;
    case Kind::record:
        to += '{';
        for (size_t position = 0; position < node.size(); ++position) {
            if (position > 0)
                to += ',';
            appendJsonString(to, node.keyAt(position));
            to += ':';
            if (!appendJson(to, node.at(position), limit))
                return false;
        }
        to += '}';
        break;
    }
    return to.size() <= limit;
}

void Data::appendJsonString(std::string& to, std::string_view text) {
    to += '"';
    size_t plain = 0; // the start of the bytes not yet written
    for (size_t at = 0; at < text.size();) {
        const auto byte = static_cast<unsigned char>(text[at]);
        if (!escapedInString[byte] ||
            (byte == 0xE2 && !startsWithLineOrParagraphSeparator(text.substr(at)))) {
            ++at;
            continue;
        }
        to.append(text.data() + plain, at - plain);
        at += appendEscape(to, text.substr(at));
        plain = at;
    }
    to.append(text.data() + plain, text.size() - plain);
    to += '"';
}

Data::Entry Data::appendMoved(const Data& other) {
    const std::uint32_t entryShift = fitted(entries.size());
    const std::uint32_t textShift = fitted(texts.size());
    const std::uint32_t shapeShift = fitted(shapes.size());
    const std::uint32_t keyShift = fitted(keys.size());
    fitted(entries.size() + other.entries.size());
    fitted(texts.size() + other.texts.size());
    for (Entry entry : other.entries) {
        entry.first += entry.kind >= Kind::list ? entryShift : textShift;
        if (entry.kind == Kind::record)
            entry.shape += shapeShift;
        entries.push_back(entry);
    }
    texts.append(other.texts.data(), other.texts.size());
    for (Shape shape : other.shapes) {
        shape.firstKey += keyShift;
        shapes.push_back(shape);
    }
    for (Key key : other.keys) {
        key.offset += textShift;
        keys.push_back(key);
    }
    sortedKeys.insert(sortedKeys.end(), other.sortedKeys.begin(), other.sortedKeys.end());
    return entries[entryShift + other.rootIndex];
}

// Views of keys and references to entries are taken anew after each step that may add to
// the texts or entries.
Data::Entry Data::mergedRecord(Entry a, Entry b, ShapeTable& shapeTable) {
    std::vector<Entry> values;
    std::string sequence;
    for (std::uint32_t position = 0; position < a.count; ++position) {
        const std::string_view key = keyOf(a, position);
        appendKey(sequence, key);
        Entry value = entries[a.first + position];
        const std::uint32_t inB = positionOf(b, key);
        if (inB < b.count) {
            const Entry over = entries[b.first + inB];
            value = value.kind == Kind::record && over.kind == Kind::record
                        ? mergedRecord(value, over, shapeTable)
                        : over;
        }
        values.push_back(value);
    }
    for (std::uint32_t position = 0; position < b.count; ++position) {
        const std::string_view key = keyOf(b, position);
        if (positionOf(a, key) < a.count)
            continue;
        appendKey(sequence, key);
        values.push_back(entries[b.first + position]);
    }
    const std::optional<std::uint32_t> shape = shapeTable.find(sequence);
    const Entry merged{fitted(entries.size()), fitted(values.size()),
                       shape ? *shape : shapeTable.add(*this, sequence), Kind::record};
    fitted(entries.size() + values.size());
    entries.append(values.data(), values.size());
    return merged;
}

std::shared_ptr<const Data> Data::merged(const Data& a, const Data& b) {
    if (!a.root().isRecord() || !b.root().isRecord())
        throw vantor::Exception("Data root must be a record.");
    auto result = std::make_shared<Data>(a);
    const Entry overRoot = result->appendMoved(b);
    ShapeTable shapeTable;
    const Entry root = result->mergedRecord(result->entries[a.rootIndex], overRoot, shapeTable);
    result->rootIndex = fitted(result->entries.size());
    result->entries.push_back(root);
    return result;
}

size_t Data::bytesUsed() const {
    return sizeof(Data) + entries.capacity() * sizeof(Entry) + texts.capacity() +
           shapes.capacity() * sizeof(Shape) + keys.capacity() * sizeof(Key) +
           sortedKeys.capacity() * sizeof(std::uint32_t);
}

} // namespace kiv
