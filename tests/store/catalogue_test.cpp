// Message catalogues read by our own reader: gettext's lookup order of language names,
// both byte orders msgfmt writes, plural entries, and files that are not catalogues.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/test_helpers.h"
#include "velorin_store/message_catalogue.h"
#include "velorin_store/translation.h"

namespace fs = std::filesystem;
using test_helpers::read_file;
using test_helpers::run_process;
using test_helpers::write_file;

namespace {

// Exercises MessageCatalogue on .mo files that msgfmt compiles during the test, then the shipped
// catalogues through the translation module. compile() joins this header and the given entries
// into a .po text and puts the result where open() looks for it; the tests then translate known
// texts, or damage the file and read the failure. The header entry has the empty msgid and
// declares UTF-8, which the accented texts need.
const char* const PO_HEADER = "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n\n";

class Catalogues : public ::testing::Test {
protected:
    // Compiles `entries` (the body of a .po file) into locale/<name>/LC_MESSAGES/test.mo.
    void compile(const std::string& name, const std::string& entries, const std::string& endianness = "little") {
        const fs::path folder = dir / "locale" / name / "LC_MESSAGES";
        fs::create_directories(folder);
        write_file(dir / "source.po", PO_HEADER + entries);
        const auto msgfmt = run_process(
            {MSGFMT, "--endianness=" + endianness, "-o", (folder / "test.mo").string(), (dir / "source.po").string()});
        // A fatal check ends this helper, not the test that called it.
        ASSERT_EQ(msgfmt.exit_code, 0) << msgfmt.err;
    }
    // Gives the text of the failure, or "no failure" if open() succeeds, so that the caller's
    // search for a message then fails and shows why.
    std::string failure_of(const std::string& lang) {
        try {
            MessageCatalogue::open(dir / "locale", "test", lang);
        } catch (const std::runtime_error& failure) {
            return failure.what();
        }
        return "no failure";
    }

    test_helpers::TempDir dir;
};

TEST_F(Catalogues, TranslatesInBothByteOrdersAndLeavesUnknownTextsAlone) {
    for (const std::string endianness : {"little", "big"}) {
        // gettext stores the singular and plural of an entry as one key joined by a zero byte, so
        // finding "une étoile" alone needs a reader that stops at that byte.
        compile("en",
                "msgid \"Données patient invalide\"\nmsgstr \"Invalid patient data\"\n\n"
                "msgid \"Le test a été interrompu.\\nQue voulez vous faire ?\"\n"
                "msgstr \"The test was interrupted.\\nWhat do you want to do?\"\n\n"
                "msgid \"une étoile\"\nmsgid_plural \"%d étoiles\"\nmsgstr[0] \"one star\"\n"
                "msgstr[1] \"%d stars\"\n",
                endianness);
        // Opened anew for each byte order, after compile() has replaced the file.
        const MessageCatalogue catalogue = MessageCatalogue::open(dir / "locale", "test", "en");
        EXPECT_EQ(catalogue.translate("Données patient invalide"), "Invalid patient data") << endianness;
        EXPECT_EQ(catalogue.translate("Le test a été interrompu.\nQue voulez vous faire ?"),
                  "The test was interrupted.\nWhat do you want to do?")
            << endianness;
        EXPECT_EQ(catalogue.translate("une étoile"), "one star") << endianness;
        EXPECT_EQ(catalogue.translate("Pas dans le catalogue"), "Pas dans le catalogue") << endianness;
        EXPECT_EQ(catalogue.translate(""), "") << "the header is no translation of the empty text";
    }
}

TEST_F(Catalogues, TriesTheFullLanguageNameFirstThenItsMoreGeneralForms) {
    // Each catalogue translates "a" to its own name, so the translation tells which file was
    // opened.
    compile("fr", "msgid \"a\"\nmsgstr \"fr\"\n");
    compile("fr_CA", "msgid \"a\"\nmsgstr \"fr_CA\"\n");
    compile("fr_CA@ortho", "msgid \"a\"\nmsgstr \"fr_CA@ortho\"\n");
    // fr_CA.UTF-8@ortho drops its codeset but keeps the modifier and finds fr_CA@ortho;
    // fr_CA@autre has no folder for its modifier and falls back to fr_CA.
    const struct {
        const char* lang;
        const char* found;
    } cases[] = {
        {"fr", "fr"},
        {"fr_FR", "fr"},
        {"fr_FR.UTF-8", "fr"},
        {"fr_CA", "fr_CA"},
        {"fr_CA.UTF-8", "fr_CA"},
        {"fr_CA.UTF-8@ortho", "fr_CA@ortho"},
        {"fr_CA@autre", "fr_CA"},
        {"fr.ISO-8859-1@autre", "fr"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MessageCatalogue::open(dir / "locale", "test", c.lang).translate("a"), c.found) << c.lang;
}

TEST_F(Catalogues, AMissingOrBrokenCatalogueSaysWhichAndWhere) {
    compile("fr", "msgid \"a\"\nmsgstr \"b\"\n");
    // "f" is the beginning of "fr", which exists: a name must match whole.
    for (const std::string lang : {"de", "", "f"}) {
        const std::string failure = failure_of(lang);
        EXPECT_NE(failure.find("\"" + lang + "\""), std::string::npos) << failure;
        EXPECT_NE(failure.find((dir / "locale").string()), std::string::npos) << failure;
    }

    const fs::path mo = dir / "locale" / "fr" / "LC_MESSAGES" / "test.mo";
    const std::string bytes = read_file(mo);
    // A text in another format, a file cut two bytes after its 28-byte header, and one that lacks
    // its last four bytes while its header is still whole.
    for (const std::string& broken :
         {std::string("not a catalogue at all"), bytes.substr(0, 30), bytes.substr(0, bytes.size() - 4)}) {
        write_file(mo, broken);
        const std::string failure = failure_of("fr");
        EXPECT_NE(failure.find(mo.string() + " cannot be used"), std::string::npos) << failure;
    }
}

// The shipped catalogues, as the build compiled them into the interface folder.
TEST(ShippedCatalogues, EveryLanguageOfferedHasOneAndTheProgramTranslatesThroughIt) {
    // The language is state of the translation module, so the order of these calls matters. The
    // French texts are the keys themselves and come back unchanged.
    translation::change_lang("fr");
    EXPECT_EQ(translation::tr("Velorin reception data patient"), "Velorin reception data patient");
    translation::change_lang("en_GB.UTF-8");
    EXPECT_EQ(translation::tr("Velorin reception data patient"), "Velorin: patient data received");
    EXPECT_EQ(translation::tr("Aucune traduction pour ceci"), "Aucune traduction pour ceci");
    EXPECT_THROW(translation::change_lang("de"), std::runtime_error);
}

} // namespace
