#include "velorin_core/json_input.h"

#include <stdexcept>

#include "velorin_core/json_text.h"

namespace json_input {

namespace {

using nlohmann::ordered_json;

struct TooDeep {};

// The library's text without its "[json.exception.parse_error.101] " tag. The place it
// quotes comes from the file, so it may hold bytes that are not UTF-8.
std::string plain_reason(const ordered_json::exception& failure) {
    std::string_view reason = failure.what();
    if (reason.starts_with("[json.exception.")) {
        if (const std::size_t end = reason.find("] "); end != std::string_view::npos)
            reason.remove_prefix(end + 2);
    }
    return json_text::printable(reason);
}

} // namespace

ordered_json parse(std::string_view text, const std::string& what, const std::filesystem::path& file) {
    const std::string named = "The " + what + " " + file.string();
    // The parser itself keeps its own stack; it reports the depth of every object or array
    // it opens, so a deep text is stopped before it is built any deeper.
    const ordered_json::parser_callback_t limit_depth = [](int depth, ordered_json::parse_event_t event,
                                                           ordered_json&) {
        if ((event == ordered_json::parse_event_t::object_start || event == ordered_json::parse_event_t::array_start) &&
            static_cast<std::size_t>(depth) >= max_depth)
            throw TooDeep{};
        return true;
    };
    try {
        return ordered_json::parse(text, limit_depth);
    } catch (const TooDeep&) {
        throw std::runtime_error(named + " nests its values more than " + std::to_string(max_depth) +
                                 " levels deep; no Velorin file does, so it is refused");
    } catch (const ordered_json::out_of_range& failure) {
        // The parser's one range failure: a number beyond what a double holds ("2e808").
        throw std::runtime_error(named + " holds a number too large to read (" + plain_reason(failure) + ")");
    } catch (const ordered_json::exception& failure) {
        throw std::runtime_error(named + " is not valid JSON: " + plain_reason(failure));
    }
}

} // namespace json_input
