#pragma once
// A compiled GNU gettext catalogue (".mo"), read from a folder of ours whatever the
// system's locale settings: the interface's texts, the e-mail subjects and the service's
// reports all go through one.

#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class MessageCatalogue {
public:
    // Opens <locale_dir>/<lang>/LC_MESSAGES/<domain>.mo, trying the language's full name
    // first and then its more general forms as gettext does ("fr_FR.UTF-8@euro", then
    // "fr_FR@euro", ..., "fr_FR.UTF-8", "fr_FR", "fr.UTF-8", "fr"). Throws
    // std::runtime_error naming the language and the folder when none is found, or naming
    // the file when it is not a valid catalogue.
    static MessageCatalogue open(const std::filesystem::path& locale_dir, const std::string& domain,
                                 const std::string& lang);

    // Whether open() would find a catalogue for `lang` (without reading it).
    static bool exists(const std::filesystem::path& locale_dir, const std::string& domain, const std::string& lang);

    // The languages that have a catalogue of `domain` in `locale_dir`, as named by their
    // folders, sorted; none when the folder is missing.
    static std::vector<std::string> languages(const std::filesystem::path& locale_dir, const std::string& domain);

    // The translation of `msgid`, or `msgid` itself when the catalogue has none.
    std::string translate(std::string_view msgid) const;

private:
    std::unordered_map<std::string, std::string> entries;
};
