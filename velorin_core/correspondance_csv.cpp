#include "velorin_core/correspondance_csv.h"

#include "velorin_core/csv_text.h"

namespace correspondance_csv {

namespace {

constexpr char separator = ';';
constexpr char quote = '|';

bool is_line_end(char c) { return c == '\r' || c == '\n'; }

// Reads rows one field at a time; `at` always points at the next byte to read.
class Reader {
public:
    explicit Reader(std::string_view text) : text(text) {}

    std::vector<Row> rows() {
        std::vector<Row> all;
        while (at < text.size()) {
            if (is_line_end(text[at])) {
                skip_line_end(); // a blank line
                continue;
            }
            // Blank lines are not counted, so the row number in an error can be lower than the
            // line number an editor shows.
            all.push_back(next_row(all.size() + 1));
        }
        return all;
    }

private:
    Row next_row(std::size_t number) {
        Row fields;
        while (true) {
            // The bound is tested first because a separator may be the last byte: "a;" then yields
            // a second, empty field.
            fields.push_back(at < text.size() && text[at] == quote ? quoted_field(number) : plain_field());
            if (at == text.size())
                return fields;
            if (is_line_end(text[at])) {
                skip_line_end();
                return fields;
            }
            ++at; // the separator
        }
    }

    // A quote counts only as the first byte of a field: a|b without surrounding quotes is read as
    // it stands.
    std::string plain_field() {
        const std::size_t end = text.find_first_of(";\r\n", at);
        const std::size_t stop = end == std::string_view::npos ? text.size() : end;
        std::string field(text.substr(at, stop - at));
        at = stop;
        return field;
    }

    std::string quoted_field(std::size_t number) {
        std::string field;
        ++at; // the opening quote
        while (true) {
            const std::size_t next = text.find(quote, at);
            if (next == std::string_view::npos)
                throw ParseError("row " + std::to_string(number) + ": a field opened with \"|\" is never closed");
            field.append(text.substr(at, next - at));
            at = next + 1;
            // Two quotes in a row stand for one and the field goes on, so |a||b| is read as a|b; a
            // single one closes it.
            if (at < text.size() && text[at] == quote) {
                field += quote; // a doubled quote inside the field
                ++at;
                continue;
            }
            if (at < text.size() && text[at] != separator && !is_line_end(text[at]))
                throw ParseError("row " + std::to_string(number) +
                                 ": text follows the closing \"|\" of a field before the next \";\"");
            return field;
        }
    }

    void skip_line_end() {
        if (text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n')
            ++at;
        ++at;
    }

    // A view, not a copy: the caller's text must outlive the reader.
    std::string_view text;
    std::size_t at = 0;
};

} // namespace

std::string row(const Row& fields) { return csv_text::row(fields, separator, quote); }

std::vector<Row> parse(std::string_view text) { return Reader(text).rows(); }

// Outside a field's quotes "|" opens one and inside it either closes it or, doubled, stands
// for itself: in both cases each "|" flips whether a CR LF ends a row.
std::size_t whole_rows_length(std::string_view text) {
    std::size_t whole = 0;
    bool quoted = false;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] == quote)
            quoted = !quoted;
        else if (!quoted && text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n')
            whole = at + 2;
    }
    return whole;
}

} // namespace correspondance_csv
