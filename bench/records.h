// The records workload: a table of records as JSON text, generated in code, and the HTML table
// that every engine renders from it.
//
// A record has a name (now and then with a "&" or a "<", so that escaping has work), a quantity
// (a whole number, 0 for about one record in eight), a price (a decimal text such as "1.50")
// and zero to three short tags (one of which holds a "&"). The JSON text is one record, the
// root, holding the list under "records". The table has a row for each record whose quantity is
// above 0: its name, quantity, price, amount (quantity times price, with two decimals) and
// tags (joined by ", "), each value HTML-escaped; after the rows, the total of the amounts
// (the sum of the unrounded products, with two decimals). The generator is deterministic, so
// every run and every engine sees the same records.
#ifndef KIV_BENCH_RECORDS_H
#define KIV_BENCH_RECORDS_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kivbench {

inline constexpr size_t recordCount = 100000;

struct Record {
    std::string name;
    int qty;
    std::string price;
    std::vector<std::string_view> tags;
};

std::vector<Record> generateRecords(size_t count);

// {"records":[{"name":...,"qty":3,"price":"1.50","tags":["new","sale"]},...]}, one record a
// line.
std::string recordsJson(const std::vector<Record>& records);

// The values that the table computes, as a program would give them to an engine that cannot
// compute: which records have a row, the amount of each, and the total.
bool hasRow(const Record& record);
double priceOf(const Record& record);
std::string amountOf(const Record& record);
std::string totalOf(const std::vector<Record>& records);
// value with exactly two decimals.
std::string twoDecimals(double value);

// The table's pieces that no engine computes: the lines before the first row and after the
// total's cell.
inline constexpr std::string_view tableHead =
    "<table>\n<tr><th>Name</th><th>Qty</th><th>Price</th><th>Amount</th><th>Tags</th></tr>\n";
inline constexpr std::string_view totalHead =
    "<tr class=\"total\"><td colspan=\"3\">Total</td><td>";
inline constexpr std::string_view totalTail = "</td><td></td></tr>\n</table>\n";

// The whole table, built here without any engine: what every engine's output must equal.
std::string expectedTable(const std::vector<Record>& records);

// A data row is a line that starts with "<tr><td>".
size_t countRows(std::string_view table);

// The table without what an engine may write differently without changing the table: each
// line without its leading and trailing blanks and tabs, and no empty lines.
std::string normalizedTable(std::string_view table);

// A 64-bit FNV-1a hash of text, to compare tables in a line of a report.
unsigned long long hashOf(std::string_view text);

} // namespace kivbench

#endif
