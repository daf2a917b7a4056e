#pragma once
// One row of a CSV text with a chosen delimiter and quote character: the correspondence
// file (";" and "|") and the service's trial table (RFC 4180: "," and '"') are written
// through it.

#include <string>
#include <vector>

namespace csv_text {

// The fields joined by `delimiter` and ended by CRLF. A field is put between `quote`
// characters only when it holds the delimiter, the quote character, a carriage return or a
// line feed; a quote character inside it is then doubled.
std::string row(const std::vector<std::string>& fields, char delimiter, char quote);

} // namespace csv_text
