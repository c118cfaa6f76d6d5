/*
 * Makes the benchmark's input and the answer its engines are checked against. One seeded sequence
 * yields the records, and from these come both the JSON text the engines load and the HTML table
 * built directly as the reference. The reference and the helpers for the filter, amount and total
 * share the same arithmetic. Tables are compared by normalizing their lines first, then counting
 * rows and hashing the result.
 */
#include "records.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <system_error>

namespace kivbench {

namespace {

// A fixed sequence of pseudo-random numbers (splitmix64), the same on every machine.
class Sequence {
public:
    // The result is in 0 to bound - 1, and bound must not be 0. Each call advances the sequence,
    // so adding, dropping or reordering a draw changes every value drawn after it.
    unsigned below(unsigned bound) { return static_cast<unsigned>(next() % bound); }

private:
    std::uint64_t next() {
        // Only the fixed step is kept in state; the mixing below works on a copy. The unsigned
        // arithmetic wraps at 64 bits by definition, which keeps the numbers alike across
        // compilers.
        std::uint64_t z = (state += 0x9e3779b97f4a7c15u);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
        return z ^ (z >> 31);
    }

    std::uint64_t state = 26;
};

constexpr std::array<std::string_view, 12> materials{
    "Brass",     "Oak",  "Steel", "Copper", "Linen", "Walnut",
    "Cast iron", "Wool", "Birch", "Slate",  "Cork",  "Enamel",
};
constexpr std::array<std::string_view, 12> things{
    "hinge",  "shelf", "bracket", "lamp", "hook", "basket",
    "handle", "tray",  "frame",   "bowl", "bolt", "rail",
};
constexpr std::array<std::string_view, 7> tagNames{"new",  "sale", "eco", "bulk",
                                                   "gift", "rare", "r&d"};

// "Oak shelf 17"; now and then "Oak & Slate shelf 17" or "Oak shelf <40 cm> 17".
std::string nameOf(Sequence& sequence, size_t index) {
    std::string name(materials[sequence.below(materials.size())]);
    const unsigned variant = sequence.below(16);
    // Variants 0 and 1 each come up once in 16 names and take one extra draw. The second material
    // may equal the first.
    if (variant == 0)
        name.append(" & ").append(materials[sequence.below(materials.size())]);
    name.append(" ").append(things[sequence.below(things.size())]);
    if (variant == 1)
        name.append(" <").append(std::to_string(10 * (1 + sequence.below(9)))).append(" cm>");
    return name.append(" ").append(std::to_string(index));
}

// "0.50" to "99.99".
std::string priceText(unsigned cents) {
    char text[16];
    // The padding keeps 1005 cents as "10.05"; without it they would read "10.5".
    std::snprintf(text, sizeof text, "%u.%02u", cents / 100, cents % 100);
    return text;
}

void appendEscaped(std::string& to, std::string_view text) {
    for (const char c : text) {
        switch (c) {
        case '&':
            to += "&amp;";
            break;
        case '<':
            to += "&lt;";
            break;
        case '>':
            to += "&gt;";
            break;
        case '"':
            to += "&quot;";
            break;
        case '\'':
            to += "&#39;";
            break;
        default:
            to += c;
        }
    }
}

// The names and tags hold no quote, backslash or control byte, so a JSON string is the text
// in quotes.
void appendJsonString(std::string& to, std::string_view text) {
    to.append("\"").append(text).append("\"");
}

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

} // namespace

std::vector<Record> generateRecords(size_t count) {
    Sequence sequence;
    std::vector<Record> records;
    records.reserve(count);
    for (size_t index = 0; index < count; ++index) {
        Record record;
        record.name = nameOf(sequence, index);
        // One record in eight gets quantity 0, which hasRow rejects; the others get 1 to 24, from
        // a second draw.
        record.qty = sequence.below(8) == 0 ? 0 : static_cast<int>(1 + sequence.below(24));
        record.price = priceText(50 + sequence.below(9950));
        // Up to three different tags: as there is a prime number of them, steps of one size
        // below it reach three different ones.
        const unsigned tags = sequence.below(4);
        // With first 5, step 4 and three tags the indexes are 5, 9 % 7 = 2 and 13 % 7 = 6.
        // Changing tagNames to a size that is not prime could repeat a tag within a record.
        const unsigned first = sequence.below(tagNames.size());
        const unsigned step = 1 + sequence.below(tagNames.size() - 1);
        for (unsigned tag = 0; tag < tags; ++tag)
            record.tags.push_back(tagNames[(first + tag * step) % tagNames.size()]);
        records.push_back(std::move(record));
    }
    return records;
}

std::string recordsJson(const std::vector<Record>& records) {
    std::string json = "{\"records\":[\n";
    for (const Record& record : records) {
        // The address tells the first record from the rest, so the comma goes before every record
        // but that one.
        if (&record != records.data())
            json += ",\n";
        json += "{\"name\":";
        appendJsonString(json, record.name);
        // The quantity is a JSON number but the price a string, which keeps its trailing zeros, as
        // in "0.50".
        json.append(",\"qty\":").append(std::to_string(record.qty)).append(",\"price\":");
        appendJsonString(json, record.price);
        json += ",\"tags\":[";
        for (size_t tag = 0; tag < record.tags.size(); ++tag) {
            if (tag > 0)
                json += ',';
            appendJsonString(json, record.tags[tag]);
        }
        json += "]}";
    }
    return json + "\n]}\n";
}

bool hasRow(const Record& record) {
    return record.qty > 0;
}

double priceOf(const Record& record) {
    double price = 0;
    std::from_chars(record.price.data(), record.price.data() + record.price.size(), price);
    return price;
}

std::string twoDecimals(double value) {
    char text[64];
    const auto written =
        std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 2);
    // to_chars writes no terminating null, so the returned pointer marks the end of the text.
    return std::string(text, written.ptr);
}

std::string amountOf(const Record& record) {
    return twoDecimals(record.qty * priceOf(record));
}

std::string totalOf(const std::vector<Record>& records) {
    double total = 0;
    for (const Record& record : records) {
        // The products are added unrounded and only the sum is rounded. A whole quantity times a
        // price in cents is itself whole cents, apart from floating-point error.
        if (hasRow(record))
            total += record.qty * priceOf(record);
    }
    return twoDecimals(total);
}

std::string expectedTable(const std::vector<Record>& records) {
    std::string table(tableHead);
    for (const Record& record : records) {
        if (!hasRow(record))
            continue;
        table += "<tr><td>";
        appendEscaped(table, record.name);
        table.append("</td><td>").append(std::to_string(record.qty)).append("</td><td>");
        // Price and amount hold only digits and a point, so they need no escaping, unlike names
        // and tags.
        table.append(record.price).append("</td><td>").append(amountOf(record));
        table += "</td><td>";
        for (size_t tag = 0; tag < record.tags.size(); ++tag) {
            if (tag > 0)
                table += ", ";
            appendEscaped(table, record.tags[tag]);
        }
        table += "</td></tr>\n";
    }
    return table.append(totalHead).append(totalOf(records)).append(totalTail);
}

// Counts only lines that begin with the row's opening tags: an indented row is missed, so pass
// text from normalizedTable.
size_t countRows(std::string_view table) {
    constexpr std::string_view rowStart = "<tr><td>";
    size_t rows = 0;
    for (size_t line = 0; line < table.size();) {
        if (table.substr(line, rowStart.size()) == rowStart)
            ++rows;
        const size_t end = table.find('\n', line);
        // Without the check for npos, adding 1 would wrap to 0 and the scan would start over
        // forever.
        line = end == std::string_view::npos ? table.size() : end + 1;
    }
    return rows;
}

std::string normalizedTable(std::string_view table) {
    std::string normalized;
    normalized.reserve(table.size());
    for (size_t line = 0; line < table.size();) {
        size_t end = table.find('\n', line);
        if (end == std::string_view::npos)
            end = table.size();
        size_t first = line, last = end;
        while (first < last && isBlank(table[first]))
            ++first;
        while (last > first && isBlank(table[last - 1]))
            --last;
        // A line of blanks only has first equal to last by now and is dropped. Each kept line gets
        // a line feed, so a missing one at the end of the table makes no difference.
        if (last > first)
            normalized.append(table.substr(first, last - first)).append("\n");
        line = end + 1;
    }
    return normalized;
}

unsigned long long hashOf(std::string_view text) {
    std::uint64_t hash = 0xcbf29ce484222325u;
    for (const char c : text) {
        // The cast keeps bytes above 127 from being sign-extended into the upper bits where char
        // is signed.
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3u;
    }
    return hash;
}

} // namespace kivbench
