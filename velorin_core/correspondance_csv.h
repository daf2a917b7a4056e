#pragma once
// The correspondence file's CSV dialect, written by the test runner and read by the
// correspondence viewer: ";" between fields, "|" around a field that holds ";", "|", a
// carriage return or a line feed, "|" doubled inside such a field, every row ended by CR LF.

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace correspondance_csv {

using Row = std::vector<std::string>;

// The first row of every correspondence file: the names of its columns.
inline const Row header = {"code", "nom",    "prenom", "date de naissance", "date de passation ou inscription",
                           "mode", "version"};

// One row in the dialect, its CR LF included.
std::string row(const Row& fields);

// The length of the leading part of `text` that consists of whole rows, each ended by CR LF
// outside any quoted field. Whatever follows is a row that a write cut short.
std::size_t whole_rows_length(std::string_view text);

// Raised by parse() for text that the dialect cannot have written; the message names the
// row (counted from 1) and what is wrong with it.
class ParseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Every row of `text`, fields unquoted. A row may end with CR LF, LF or CR, the last one
// with nothing; blank lines are skipped. Bytes are taken as they are: ";", "|", CR and LF
// never occur inside a multi-byte UTF-8 character, so UTF-8 text splits correctly.
std::vector<Row> parse(std::string_view text);

} // namespace correspondance_csv
