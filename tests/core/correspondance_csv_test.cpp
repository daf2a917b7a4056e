// The correspondence dialect's reader against its writer and against python3's csv module
// set to the same dialect.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/support/test_helpers.h"
#include "velorin_core/correspondance_csv.h"

using correspondance_csv::Row;
using nlohmann::json;

namespace {

// Each row holds cells that a careless writer or reader would break: the delimiter, the quote,
// line ends inside a cell, an empty cell and multi-byte characters. A cell of two quotes is
// written as six: one to open, each of the two doubled, one to close. All the round trips use
// these rows, so a case added here is checked against Python too.
const std::vector<Row> awkward_rows{
    {"code", "nom", "prenom", "date de naissance", "date de passation ou inscription", "mode", "version"},
    {"A1B2C3", "Dupont;Martin", "Jean|Paul", "03/1960", "2024-05-02-1430", "presentiel", "expert-v1"},
    {"D4E5F6", "||", "ligne\r\nsuivante", "", "2024-05-02-1431", "dis;tan|ciel", ";"},
    {"0A0B0C", "HÉLÈNE", "Œdipe 👍", "12/1999", "2024-05-03-0900", "\n", "\r"},
};

TEST(CorrespondanceCsv, ReadsBackWhatItWrites) {
    std::string text;
    for (const Row& row : awkward_rows)
        text += correspondance_csv::row(row);
    EXPECT_EQ(correspondance_csv::parse(text), awkward_rows);
}

TEST(CorrespondanceCsv, ReadsRowsWhateverTheirLineEnd) {
    struct Case {
        std::string text;
        std::vector<Row> rows;
    };
    // Blank lines give no row, but a trailing ";" does give a last empty field. "||" is an empty
    // field when it stands alone and a single "|" inside a quoted one.
    const std::vector<Case> cases{
        {"", {}},
        {"a;b\r\nc;d\r\n", {{"a", "b"}, {"c", "d"}}},
        {"a;b\nc;d", {{"a", "b"}, {"c", "d"}}},
        {"a;b\rc;d\r", {{"a", "b"}, {"c", "d"}}},
        {"a;b\r\n\r\n\nc;d\r\n\r\n", {{"a", "b"}, {"c", "d"}}},
        {"a;;\r\n;b;\r\n", {{"a", "", ""}, {"", "b", ""}}},
        {"|a;b|;|c||d|;||\r\n", {{"a;b", "c|d", ""}}},
        {"|x\r\ny|;z\r\n", {{"x\r\ny", "z"}}},
        {"a|b;c\r\n", {{"a|b", "c"}}}, // a "|" inside a field that does not begin with it
    };
    // Dumping the text as JSON makes its line ends visible in a failure message.
    for (const Case& c : cases)
        EXPECT_EQ(correspondance_csv::parse(c.text), c.rows) << json(c.text).dump();
}

TEST(CorrespondanceCsv, RefusesTextItsWriterCannotHaveWritten) {
    struct Case {
        std::string text;
        std::string message;
    };
    // Rows are counted from 1. In the first case the open quote swallows the ";" and the line end
    // up to the end of the text; in the last, "||" reads as a quoted "|", so the field stays open.
    const std::vector<Case> cases{
        {"a;b\r\n|c;d\r\n", "row 2: a field opened with \"|\" is never closed"},
        {"a;b\r\n|c|d;e\r\n", "row 2: text follows the closing \"|\" of a field before the next \";\""},
        {"|a||\r\n", "row 1: a field opened with \"|\" is never closed"},
    };
    for (const Case& c : cases) {
        try {
            correspondance_csv::parse(c.text);
            ADD_FAILURE() << json(c.text).dump() << " was read";
        } catch (const correspondance_csv::ParseError& error) {
            EXPECT_EQ(error.what(), c.message);
        }
    }
}

// python3's csv module with ";" and "|" reads our rows, and writes rows that we read, the
// same way.
TEST(CorrespondanceCsv, AgreesWithPythonsCsvModule) {
    const std::string dialect = "delimiter=';', quotechar='|', lineterminator='\\r\\n'";
    std::string ours;
    for (const Row& row : awkward_rows)
        ours += correspondance_csv::row(row);
    test_helpers::TempDir dir;
    test_helpers::write_file(dir / "ours.csv", ours);

    // newline='' stops Python from translating line ends, which would alter the cells that hold
    // "\r" or "\r\n". The rows come back as JSON, so nothing depends on a second CSV reader.
    const auto read =
        test_helpers::run_process({test_helpers::system_python, "-c",
                                   "import csv,json,sys\nwith open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
                                   "    print(json.dumps(list(csv.reader(f, " +
                                       dialect + "))))",
                                   (dir / "ours.csv").string()});
    ASSERT_EQ(read.exit_code, 0) << read.err;
    EXPECT_EQ(json::parse(read.out).get<std::vector<Row>>(), awkward_rows);

    const auto written = test_helpers::run_process(
        {test_helpers::system_python, "-c",
         "import csv,json,sys\nwith open(sys.argv[1], 'w', newline='', encoding='utf-8') as f:\n"
         "    csv.writer(f, " +
             dialect + ").writerows(json.loads(sys.argv[2]))",
         (dir / "theirs.csv").string(), json(awkward_rows).dump()});
    ASSERT_EQ(written.exit_code, 0) << written.err;
    const std::string theirs = test_helpers::read_file(dir / "theirs.csv");
    // Equal bytes ask more than equal rows: a writer that quoted every cell would still read back
    // correctly, but would fail here.
    EXPECT_EQ(theirs, ours);
    EXPECT_EQ(correspondance_csv::parse(theirs), awkward_rows);
}

} // namespace
