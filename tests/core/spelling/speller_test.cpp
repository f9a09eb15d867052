/*
 * Checks the spelling rules from the dictionary lookup up to the word lists on disk. A Speller
 * combines the English dictionaries with bundled lists, imported lists and the user's own word
 * file, and the tests look at its verdicts, its suggestions and what it writes. The Lists fixture
 * gives each test its own folders, so no test touches a real profile. The later tests call the
 * list functions directly: reading, naming, importing and removing.
 */
#include "core/spelling/english_spellings.h"
#include "core/spelling/speller.h"
#include "core/spelling/word_lists.h"
#include "core/spelling/word_lists_internal.h"
#include "core/text/english_dictionary.h"

#include "pdf_builder.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace vivuruzoriz;
using namespace vivuruzoriz::spelling;
using namespace vivuruzoriz::text;

namespace {

// Loading the shared dictionary is itself the check, as it throws when the dictionary is missing.
bool have_dictionary()
{
    try {
        EnglishDictionary::shared();
        return true;
    } catch (const DictionaryUnavailable&) {
        return false;
    }
}

// A macro and not a function, because GTEST_SKIP returns from the function it stands in, and that
// has to be the test body.
#define NEED_DICTIONARY()                                                                  \
    if (!have_dictionary())                                                                \
    GTEST_SKIP() << "Hunspell's English dictionary (hunspell-en-us) isn't installed"

// A bundled-lists folder of its own and a profile with a word file and imported lists.
struct Lists {
    // Must stay the first member: the paths below are built from it, and members are initialised
    // in the order of declaration.
    QTemporaryDir dir;
    QString bundled = dir.filePath("bundled");
    QString imported = dir.filePath("imported");
    QString user_file = dir.filePath("spelling/user_words.txt");

    Lists()
    {
        // The two files cover the cases the tests need: a list with a name line and fixed
        // capitals, and one without a name that has a comment line. The imported folder and the
        // user's word file don't exist yet, so a Speller has to start without them.
        test::write_file(dir, "bundled/tech.txt", "# name: Tech\nJavaScript\nBASIC\nKlopWerk\n");
        test::write_file(dir, "bundled/places.txt", "Nashville\n# a comment line\nmetformin\n");
    }
    Speller speller(const QStringList& off = {}) { return Speller(user_file, imported, off, bundled); }
};

}  // namespace

TEST(EnglishDictionaryTest, KnowsWordsWithoutRegardToCaseAndRanksByListSize)
{
    NEED_DICTIONARY();
    EnglishDictionary& d = EnglishDictionary::shared();
    EXPECT_TRUE(d.knows("receive"));
    // A lower-case spelling of a name is known here; whether its capitals are right is not this
    // function's question.
    EXPECT_TRUE(d.knows("monday"));  // the dictionary writes it Monday
    EXPECT_FALSE(d.knows("recieve"));
    EXPECT_EQ(d.candidates("recieve").value(0), "receive");
    // "the" is in the small list, "aardwolf" only in a bigger one.
    EXPECT_EQ(word_frequency("the"), 4);
    EXPECT_GT(word_frequency("aardwolf"), 0);
    EXPECT_LT(word_frequency("aardwolf"), 4);
    EXPECT_EQ(word_frequency("qzxv"), 0);
    EXPECT_TRUE(is_english_word("house"));
}

TEST(SpellerTest, JudgesWordsByListsCapitalsAndDictionary)
{
    NEED_DICTIONARY();
    Lists lists;
    const Speller s = lists.speller();
    // Mixed capitals in a list are binding: "JavaScript" makes "Javascript" wrong. Entries in
    // plain lower case, such as "metformin", pass in any of the usual capitals, and "BASIC"
    // doesn't forbid "Basic". Plurals, possessives and surrounding quotes are seen through, and a
    // single letter passes.
    const QList<std::pair<QString, bool>> cases{
        {"JavaScript", false}, {"JavaScripts", false}, {"Javascript", true}, {"javascript", true},
        {"Nashville", false},  {"Nashville's", false}, {"NASHVILLE", false}, {"metformin", false},
        {"Metformin", false},  {"METFORMIN", false},   {"metformins", false}, {"Basic", false},
        {"NASA", false},       {"PDFs", false},        {"x", false},          {"teh", true},
        {"house", false},      {"'house'", false},     {"recieve", true},     {"Monday", false},
    };
    for (const auto& [word, wrong] : cases)
        EXPECT_EQ(s.is_wrong(word), wrong) << word.toStdString();
}

TEST(SpellerTest, MisspelledSkipsAddressesCodesAndOrdinals)
{
    NEED_DICTIONARY();
    Lists lists;
    const Speller s = lists.speller();
    // The addresses contain "exampel" and "exmple", which would be reported if they were split
    // into words. The ordinal, the code with a digit and the capitals are left out too, so just
    // the two "teh" remain.
    const QString text = "See www.exampel.com, https://foo.exmple/bar and jon.doe@exampel.org: "
                         "3rd A4b NASA teh end teh";
    const QList<Misspelling> found = s.misspelled(text);
    ASSERT_EQ(found.size(), 2);
    // A repeated word is reported once for each place, with its own offset.
    EXPECT_EQ(found[0], (Misspelling{"teh", int(text.indexOf("teh"))}));
    EXPECT_EQ(found[1], (Misspelling{"teh", int(text.lastIndexOf("teh"))}));

    // Verdicts kept from text to text give the same findings; a word is judged as spelled,
    // so capitals read before don't excuse the same letters in lower case.
    Speller::Verdicts verdicts;
    // The first call fills the verdicts and the second finds them filled; both must match the
    // result without them.
    EXPECT_EQ(s.misspelled(text, &verdicts), found);
    EXPECT_EQ(s.misspelled(text, &verdicts), found);
    // "QZXV and " has nine characters, so "teh" starts at 9. The capitals are passed over as an
    // abbreviation would be.
    EXPECT_TRUE(s.misspelled("QZXV and teh", &verdicts) == (QList<Misspelling>{{"teh", 9}}));
    EXPECT_TRUE(s.misspelled("qzxv", &verdicts) == (QList<Misspelling>{{"qzxv", 0}}));
}

TEST(SpellerTest, SuggestionsPreferTheListsCapitalsAndCommonWords)
{
    NEED_DICTIONARY();
    Lists lists;
    const Speller s = lists.speller();
    // The result is the list's spelling and nothing else: when a word differs from a list entry
    // just in its capitals, dictionary guesses aren't mixed in.
    EXPECT_EQ(s.suggestions("Javascript"), QStringList{"JavaScript"});
    EXPECT_EQ(s.suggestions("javascript"), QStringList{"JavaScript"});
    EXPECT_EQ(s.proper_forms("javascript"), QStringList{"JavaScript"});
    // The dictionary's best candidate has to stay in front after ranking, as the first suggestion
    // is checked by position.
    const QStringList receive = s.suggestions("recieve");
    ASSERT_FALSE(receive.isEmpty());
    EXPECT_EQ(receive.first(), "receive");
    // A capitalised misspelling gets capitalised suggestions; the limit holds.
    const QStringList cap = s.suggestions("Recieve", 2);
    EXPECT_EQ(cap.value(0), "Receive");
    EXPECT_LE(cap.size(), 2);
    // A near miss of a list word comes first, in the list's capitals.
    EXPECT_EQ(s.suggestions("Nashvile").value(0), "Nashville");
}

TEST(SpellerTest, SwitchedOffListsAcceptNothingAndComeBackWithoutRereading)
{
    NEED_DICTIONARY();
    Lists lists;
    // A list is switched off by its key, the file name without extension, and not by its displayed
    // name "Tech".
    Speller s = lists.speller({"tech"});
    EXPECT_TRUE(s.is_wrong("KlopWerk"));
    s.set_off({});
    EXPECT_FALSE(s.is_wrong("KlopWerk"));
    // Changes the file behind the Speller's back. Switching lists off and on afterwards must not
    // read it again, or "KlopWerk" would become unknown.
    test::write_file(lists.dir, "bundled/tech.txt", "# name: Tech\nother\n");
    s.set_off({"places"});
    s.set_off({});  // the cache still holds the list's words
    EXPECT_FALSE(s.is_wrong("KlopWerk"));
    // Drops the cached words. The file now holds just "other", so "KlopWerk" is accepted by no
    // list.
    s.reload_lists();  // now the new words count
    EXPECT_TRUE(s.is_wrong("KlopWerk"));
}

// British and American spellings both pass until the user switches one of them off, as a
// list of Edit Dictionary; with both off the American one still answers.
TEST(SpellerTest, AcceptsBritishAndAmericanEnglishUnlessOneIsSwitchedOff)
{
    NEED_DICTIONARY();
    // The British dictionary is a separate package, so having the American one isn't enough for
    // this test.
    if (!british_available())
        GTEST_SKIP() << "Hunspell's British English dictionary (hunspell-en-gb) isn't installed";
    Lists lists;
    const QStringList british{"Harbour", "kilometres", "ageing", "summarises", "analysed", "colour"};
    const QStringList american{"color", "favorite", "honor"};
    struct Case {
        const char* what;
        QStringList off;
        bool british_wrong;
        bool american_wrong;
    };
    // The last row is the special one: with both switched off, American words still pass and
    // British ones don't, the same verdicts as with British alone off.
    const Case cases[] = {
        {"both on", {}, false, false},
        {"British off", {BRITISH_ENGLISH}, true, false},
        {"American off", {AMERICAN_ENGLISH}, false, true},
        {"both off", {AMERICAN_ENGLISH, BRITISH_ENGLISH}, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Speller speller = lists.speller(c.off);
        for (const QString& w : british)
            EXPECT_EQ(speller.is_wrong(w), c.british_wrong) << w.toStdString();
        for (const QString& w : american)
            EXPECT_EQ(speller.is_wrong(w), c.american_wrong) << w.toStdString();
        // A control for each row: accepting two spellings must not let a real misspelling through.
        EXPECT_TRUE(speller.is_wrong("recieve"));
    }
    // Both spellings are offered for a misspelling; only the one left on when one is off.
    EXPECT_TRUE(lists.speller().suggestions("harbr").contains("harbour"));
    // "harbr" is close to both spellings, so each can be offered. The next check uses a Speller
    // without British English, where "harbour" must be gone.
    EXPECT_TRUE(lists.speller().suggestions("harbr").contains("harbor"));
    EXPECT_FALSE(lists.speller({BRITISH_ENGLISH}).suggestions("harbr").contains("harbour"));
    // The two spellings lead Edit Dictionary's lists, where they are switched.
    const QList<WordList> shown = lists.speller().word_lists();
    // An assertion and not an expectation, because the lines below index the first two entries.
    ASSERT_GE(shown.size(), 2);
    EXPECT_EQ(shown[0].name, "American English");
    EXPECT_EQ(shown[1].name, "British English");
    EXPECT_TRUE(shown[0].builtin && shown[1].builtin);
}

TEST(SpellerTest, UserWordsAreStoredInLookupFormAndSorted)
{
    NEED_DICTIONARY();
    Lists lists;
    Speller s = lists.speller();
    // Added in the "wrong" order and with a capital on purpose: the file must come out in lower
    // case and sorted.
    s.add_word("Zyx");
    s.add_word("abc");
    EXPECT_EQ(test::read_file(lists.user_file), QByteArray("abc\nzyx\n"));
    // The possessive ending is cut off before storing, so this one entry accepts both "Quorzle"
    // and "Quorzle's".
    s.add_word("Quorzle's");
    EXPECT_FALSE(s.is_wrong("Quorzle"));
    EXPECT_FALSE(s.is_wrong("Quorzle's"));
    EXPECT_EQ(s.user_words(), (QStringList{"abc", "quorzle", "zyx"}));
    // Removal brings the word into the same form first, so spaces and capitals don't prevent a
    // match with "quorzle".
    s.remove_word(" QUORZLE ");
    s.remove_word("abc");
    s.remove_word("zyx");
    // With the last word gone the file stays, holding a single line break.
    EXPECT_EQ(test::read_file(lists.user_file), QByteArray("\n"));
    EXPECT_TRUE(s.is_wrong("Quorzle"));

    // Ignoring uses the same lookup form as adding: "Qwertyx's" also covers "qwertyx".
    s.ignore_all("Qwertyx's");
    EXPECT_FALSE(s.is_wrong("qwertyx"));
    EXPECT_FALSE(s.is_wrong("Qwertyx's"));
    EXPECT_EQ(test::read_file(lists.user_file), QByteArray("\n"));  // ignoring writes nothing
}

TEST(SpellerTest, TwoWindowsAddingWordsLoseNone)
{
    NEED_DICTIONARY();
    Lists lists;
    Speller first = lists.speller();
    // Both are created before a word is stored, so each starts with an empty list of its own.
    Speller second = lists.speller();
    first.add_word("alphaword");
    // This Speller never saw "alphaword". Writing just its own words would erase it, so adding has
    // to take in what the file holds by then.
    second.add_word("betaword");
    first.add_word("gammaword");
    EXPECT_EQ(test::read_file(lists.user_file), QByteArray("alphaword\nbetaword\ngammaword\n"));
    // A fresh Speller reads the words back from the file, which shows that they don't live just in
    // the other two.
    Speller third = lists.speller();
    EXPECT_EQ(third.user_words(), (QStringList{"alphaword", "betaword", "gammaword"}));
}

TEST(SpellerTest, WordFileThatIsNotUtf8FailsTheConstruction)
{
    NEED_DICTIONARY();
    Lists lists;
    // The byte E9 followed by a line break is not valid UTF-8. Since the constructor throws, no
    // Speller exists that could later write over the user's file.
    test::write_file(lists.dir, "spelling/user_words.txt", QByteArray("caf\xE9\n"));
    EXPECT_THROW(lists.speller(), PdfError);
}

TEST(WordListsTest, ReadsListsAndHunspellFiles)
{
    QTemporaryDir dir;
    // The count on a Hunspell file's first line yields no word, and the flags after a slash are
    // dropped. Hyphens, digits and non-ASCII letters end a word, so "x2y" gives "x" and "y", while
    // an apostrophe inside a word stays. Duplicates and capitals are kept. Invalid bytes are
    // skipped here, unlike in the user's word file.
    const QList<std::pair<QByteArray, QStringList>> cases{
        {"3\ncat/S\n", {"cat"}},
        {"\xEF\xBB\xBF# name: X\nfoo bar\n  # skipped\ne-mail don't 'quoted' caf\xC3\xA9 x2y\n",
         {"foo", "bar", "e", "mail", "don't", "quoted", "caf", "x", "y"}},
        {"dog dog\r\nDog\r\n", {"dog", "dog", "Dog"}},
        {"bad \xFF\xFE bytes\n", {"bad", "bytes"}},
    };
    for (const auto& [bytes, words] : cases)
        EXPECT_EQ(read_words(test::write_file(dir, "l.txt", bytes)), words) << bytes.toStdString();
}

TEST(WordListsTest, ListsBundledByNameThenImportedByFileName)
{
    QTemporaryDir dir;
    // The name line is recognised with a capital and with a space before the colon.
    test::write_file(dir, "b/zeta.txt", "# Name : Alpha terms\n# about: First\nword\n");
    test::write_file(dir, "b/legal_terms.txt", "word\n");
    // Has the wrong extension, so it must not add a fifth list.
    test::write_file(dir, "b/notes.md", "word\n");
    test::write_file(dir, "u/b.txt", "word\n");
    test::write_file(dir, "u/a.txt", "# about: Mine\nword\n");
    const QList<WordList> lists = word_lists(dir.filePath("u"), dir.filePath("b"));
    ASSERT_EQ(lists.size(), 4);
    // Bundled lists are sorted by displayed name: "Alpha terms" comes before "Legal Terms", though
    // zeta.txt would come after legal_terms.txt.
    EXPECT_EQ(lists[0], (WordList{"zeta", "Alpha terms", "First", dir.filePath("b/zeta.txt"), true}));
    EXPECT_EQ(lists[1], (WordList{"legal_terms", "Legal Terms", "", dir.filePath("b/legal_terms.txt"), true}));
    // Imported lists get a "user:" key, so an imported file can share its name with a bundled one
    // without sharing its key.
    EXPECT_EQ(lists[2], (WordList{"user:a", "A", "Mine", dir.filePath("u/a.txt"), false}));
    // An imported list without an about line gets a standard description; a bundled one, as above,
    // is left with an empty text.
    EXPECT_EQ(lists[3], (WordList{"user:b", "B", "Imported word list", dir.filePath("u/b.txt"), false}));
    // Underscores become spaces, and a letter after a hyphen or a digit is capitalised too, hence
    // "Names2X".
    EXPECT_EQ(_default_name("us-state_names2x"), "Us-State Names2X");
    // Missing folders count as empty ones, so a new profile needs no folders of its own.
    EXPECT_TRUE(word_lists(dir.filePath("missing"), dir.filePath("gone")).isEmpty());
}

TEST(WordListsTest, ImportWritesANewFileAndRefusesAnEmptySource)
{
    QTemporaryDir dir;
    // "tort" appears twice, once with a flag, to show that the two become one entry.
    const QString source = test::write_file(dir, "Legal Terms.dic", "4\ntort/S\nAmicus\nestoppel\ntort\n");
    // Several levels that don't exist yet; the import has to create them.
    const QString folder = dir.filePath("profile/spelling/dictionaries");
    const WordList first = import_word_list(source, folder, QString("Legal Terms"));
    // File name and key come from the given name, in lower case with an underscore for the space.
    // The name itself keeps its capitals.
    EXPECT_EQ(first, (WordList{"user:legal_terms", "Legal Terms", "Imported from Legal Terms.dic",
                               folder + "/legal_terms.txt", false}));
    // Four entries shrink to three once "tort" is merged, and the count in the about line is taken
    // after that. The words are sorted and keep their capitals.
    EXPECT_EQ(test::read_file(first.path),
              QByteArray("# name: Legal Terms\n# about: Imported from Legal Terms.dic (3 words)\nAmicus\nestoppel\ntort\n"));
    // A second import under the same name gets a number and leaves the first file alone.
    EXPECT_EQ(import_word_list(source, folder, QString("Legal Terms")).path, folder + "/legal_terms_2.txt");
    // A name with no usable characters falls back to "words", so the file still gets a valid name.
    EXPECT_EQ(import_word_list(source, folder, QString(" ** ")).key, "user:words");
    // Without a given name, the source's file name without its extension is used.
    EXPECT_EQ(import_word_list(source, folder).name, "Legal Terms");

    const QString numbers = test::write_file(dir, "numbers.txt", "12 34\n56\n");
    try {
        import_word_list(numbers, dir.filePath("empty"));
        FAIL() << "an import without words must fail";
    } catch (const PdfError& e) {
        EXPECT_EQ(e.message(), "No words were found in numbers.txt.");
    }
    // The source is checked for words before the folder is made, so a failed import leaves no
    // trace on disk.
    EXPECT_FALSE(QDir(dir.filePath("empty")).exists());
}

TEST(WordListsTest, OnlyImportedListsAreRemoved)
{
    QTemporaryDir dir;
    const WordList mine{"user:x", "X", "", test::write_file(dir, "x.txt", "word\n"), false};
    remove_word_list(mine);
    EXPECT_FALSE(QFile::exists(mine.path));
    // Removing a list twice is harmless, for instance when its file has already been deleted
    // elsewhere.
    EXPECT_NO_THROW(remove_word_list(mine));  // already gone
    // The last field marks the list as built in. That flag decides the refusal, not the file's
    // location: both files lie in the same folder.
    const WordList bundled{"med", "Medical", "", test::write_file(dir, "med.txt", "word\n"), true};
    try {
        remove_word_list(bundled);
        FAIL();
    } catch (const PdfError& e) {
        EXPECT_EQ(e.message(), "Bundled word lists can be switched off, not removed.");
    }
    EXPECT_TRUE(QFile::exists(bundled.path));
}

TEST(WordListsTest, BundledListsLoad)
{
    // Called without folders, it finds the lists shipped with the program, and the loop requires
    // each one to be built in and to yield at least one word.
    const QList<WordList> lists = word_lists();
    ASSERT_FALSE(lists.isEmpty());
    for (const WordList& list : lists) {
        EXPECT_TRUE(list.builtin);
        EXPECT_FALSE(read_words(list.path).isEmpty()) << list.path.toStdString();
    }
}
