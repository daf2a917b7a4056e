/*
 * Finds the compiled gettext catalogue for a language and loads its texts into a map, so that a
 * translation is a plain look-up. open() and exists() share one search, which tries the language's
 * names from the most specific to the most general, so they agree on whether a language is served.
 * open() then gives the whole file to a reader that settles the byte order first and copies every
 * pair out; a table or text outside the file ends in an exception, not in a partial catalogue.
 * languages() lists the folders as they are, without those general forms.
 */
#include "velorin_store/message_catalogue.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

#include "velorin_core/file_io.h"

namespace fs = std::filesystem;

namespace {

// The format's first word as read with the low byte first: the first value means a little-endian
// file, the second a big-endian one, whatever machine reads it.
constexpr std::uint32_t MO_MAGIC = 0x950412de;
constexpr std::uint32_t MO_MAGIC_SWAPPED = 0xde120495;

// The names gettext tries for a locale name "ll_CC.codeset@modifier": every combination
// of its optional parts, the modifier weighing most, then the territory, then the codeset.
std::vector<std::string> lookup_names(const std::string& lang) {
    std::string rest = lang;
    std::string modifier;
    std::string codeset;
    std::string territory;
    // The parts are cut off from the end backwards, modifier, codeset, then territory, and each
    // keeps its separator so that the names can be put together by simple joining.
    if (const auto at = rest.find('@'); at != std::string::npos) {
        modifier = rest.substr(at);
        rest.erase(at);
    }
    if (const auto dot = rest.find('.'); dot != std::string::npos) {
        codeset = rest.substr(dot);
        rest.erase(dot);
    }
    if (const auto underscore = rest.find('_'); underscore != std::string::npos) {
        territory = rest.substr(underscore);
        rest.erase(underscore);
    }
    std::vector<std::string> names;
    // The bits weigh the parts: 4 modifier, 2 territory, 1 codeset. For "fr_FR.UTF-8" the masks 7
    // to 4 are skipped for want of a modifier, and 3 to 0 give "fr_FR.UTF-8", "fr_FR", "fr.UTF-8"
    // and "fr".
    for (int mask = 7; mask >= 0; --mask) {
        const bool with_modifier = (mask & 4) != 0;
        const bool with_territory = (mask & 2) != 0;
        const bool with_codeset = (mask & 1) != 0;
        if ((with_modifier && modifier.empty()) || (with_territory && territory.empty()) ||
            (with_codeset && codeset.empty()))
            continue;
        names.push_back(rest + (with_territory ? territory : "") + (with_codeset ? codeset : "") +
                        (with_modifier ? modifier : ""));
    }
    return names;
}

// A ".mo" file: a header of 32-bit words in the writer's byte order, then two tables of
// (length, offset) pairs, originals and translations, pointing at NUL-terminated strings.
class MoReader {
public:
    MoReader(std::string bytes, const fs::path& path) : bytes(std::move(bytes)), path(path) {
        // Read without swapping, since this very word decides whether the others need it; word()
        // may be used only once `swapped` is set.
        const std::uint32_t magic = word_at(0, false);
        if (magic != MO_MAGIC && magic != MO_MAGIC_SWAPPED)
            fail("it does not start like a compiled gettext catalogue");
        swapped = magic == MO_MAGIC_SWAPPED;
        // The upper 16 bits hold the major revision; 0 and 1 are accepted.
        if (word(4) >> 16 > 1)
            fail("its format revision is unknown");
    }

    std::unordered_map<std::string, std::string> entries() const {
        const std::uint32_t count = word(8);
        const std::uint32_t originals = word(12);
        const std::uint32_t translations = word(16);
        std::unordered_map<std::string, std::string> found;
        for (std::uint32_t i = 0; i < count; ++i) {
            // A plural entry holds its forms one after the other; the first form is the one
            // looked up by the singular text.
            const std::string msgid = first_form(string_at(originals + 8u * i));
            if (msgid.empty())
                continue; // the catalogue's own header
            // If a text occurs twice, emplace keeps the first translation.
            found.emplace(msgid, first_form(string_at(translations + 8u * i)));
        }
        return found;
    }

private:
    std::uint32_t word(std::size_t offset) const { return word_at(offset, swapped); }

    std::uint32_t word_at(std::size_t offset, bool swap) const {
        // The order prevents an unsigned wrap-around: the subtraction is made only once the offset
        // is known to lie within the file.
        if (offset > bytes.size() || bytes.size() - offset < 4)
            fail("it is cut short");
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            const auto byte = static_cast<std::uint8_t>(bytes[offset + static_cast<std::size_t>(i)]);
            // The bytes DE 12 04 95 give 0x950412DE unswapped, the first byte shifted by 0 and the
            // last by 24; swapped, the shifts run from 24 down to 0.
            value |= static_cast<std::uint32_t>(byte) << (swap ? 8 * (3 - i) : 8 * i);
        }
        return value;
    }

    std::string string_at(std::size_t table_entry) const {
        const std::uint32_t length = word(table_entry);
        const std::uint32_t offset = word(table_entry + 4);
        if (offset > bytes.size() || bytes.size() - offset < static_cast<std::size_t>(length))
            fail("one of its texts lies outside the file");
        return bytes.substr(offset, length);
    }

    // Without a NUL, find() returns npos and the whole text is kept.
    static std::string first_form(const std::string& text) { return text.substr(0, text.find('\0')); }

    [[noreturn]] void fail(const std::string& reason) const {
        throw std::runtime_error("The message catalogue " + path.string() + " cannot be used: " + reason);
    }

    std::string bytes;
    fs::path path;
    bool swapped = false;
};

} // namespace

namespace {

std::optional<fs::path> catalogue_file(const fs::path& locale_dir, const std::string& domain, const std::string& lang) {
    // An empty language would yield one empty name and so look for LC_MESSAGES directly in the
    // locale folder.
    if (lang.empty())
        return std::nullopt;
    for (const std::string& name : lookup_names(lang)) {
        const fs::path file = locale_dir / name / "LC_MESSAGES" / (domain + ".mo");
        // With an error code, a folder that is missing or cannot be examined counts as having no
        // catalogue, and the search goes on.
        std::error_code ec;
        if (fs::is_regular_file(file, ec))
            return file;
    }
    return std::nullopt;
}

} // namespace

MessageCatalogue MessageCatalogue::open(const fs::path& locale_dir, const std::string& domain,
                                        const std::string& lang) {
    const std::optional<fs::path> file = catalogue_file(locale_dir, domain, lang);
    if (!file)
        throw std::runtime_error("No message catalogue \"" + domain + "\" for the language \"" + lang + "\" in " +
                                 locale_dir.string());
    MessageCatalogue catalogue;
    catalogue.entries = MoReader(file_io::read_all(*file, "message catalogue"), *file).entries();
    return catalogue;
}

bool MessageCatalogue::exists(const fs::path& locale_dir, const std::string& domain, const std::string& lang) {
    return catalogue_file(locale_dir, domain, lang).has_value();
}

std::vector<std::string> MessageCatalogue::languages(const fs::path& locale_dir, const std::string& domain) {
    std::vector<std::string> found;
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(locale_dir, ec))
        if (fs::is_regular_file(entry.path() / "LC_MESSAGES" / (domain + ".mo"), ec))
            found.push_back(entry.path().filename().string());
    // A directory is listed in no particular order, so sorting makes the result repeatable.
    std::sort(found.begin(), found.end());
    return found;
}

std::string MessageCatalogue::translate(std::string_view msgid) const {
    const auto found = entries.find(std::string(msgid));
    // An empty translation is how gettext marks a text not yet translated, so it too falls back to
    // the original.
    return found == entries.end() || found->second.empty() ? std::string(msgid) : found->second;
}
