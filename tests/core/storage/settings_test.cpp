/*
 * Checks the exact text of settings.json and how loading copes with wrong, unknown or unreadable
 * content. Most tests write a file by hand, read it with load_settings(), and often pass the
 * result through save_settings() to compare bytes, key order or values. A wrong value costs only
 * its own key, while a file that cannot be used as a whole gives the defaults. Keys the program
 * does not know travel in Settings::unknown from load to save, so a save keeps them only if it is
 * given the loaded object.
 */
#include "core/base/errors.h"
#include "core/storage/settings.h"
#include "warning_catcher.h"
#include "pdf_builder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

using namespace vivuruzoriz;
using namespace vivuruzoriz::storage;

namespace {

// The folder must exist already, since opening a QFile creates only the file.
void write_all(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

std::vector<std::string> keys_of(const QByteArray& json)
{
    std::vector<std::string> out;
    // ordered_json keeps the order of the file; plain nlohmann::json sorts its keys and would hide
    // a wrong order. Text that does not parse throws and fails the test.
    const auto doc = nlohmann::ordered_json::parse(json.constData(), json.constData() + json.size());
    for (auto it = doc.begin(); it != doc.end(); ++it)
        out.push_back(it.key());
    return out;
}

}  // namespace

TEST(Settings, DefaultsAreWrittenInFixedOrderWithFractionsAndTwoSpaceIndent)
{
    QTemporaryDir dir;
    const Settings defaults;
    save_settings(defaults, dir.path());
    const QByteArray text = test::read_file(dir.filePath("settings.json"));

    const QStringList keys = settings_keys();
    // A new setting changes this count, and with it the 85 in the test of unknown keys.
    ASSERT_EQ(keys.size(), 82);
    EXPECT_EQ(keys.first(), "user_name");
    EXPECT_EQ(keys.last(), "window_state");
    std::vector<std::string> expected;
    for (const QString& k : keys)
        expected.push_back(k.toStdString());
    EXPECT_EQ(keys_of(text), expected);

    EXPECT_TRUE(text.startsWith("{\n  \"user_name\": \"\",\n  \"company_name\": \"\",\n"));
    EXPECT_TRUE(text.contains("\n  \"recent_files\": [],\n"));
    EXPECT_TRUE(text.contains("\n  \"side_panel_width\": 190,\n"));
    // Fractions keep their ".0" even when whole. Loading tells the two number forms apart, so a
    // value saved as plain 2 would be refused for markup_width on the next load.
    EXPECT_TRUE(text.contains("\n  \"update_last_check\": 0.0,\n"));
    EXPECT_TRUE(text.contains("\n  \"markup_width\": 2.0,\n"));
    EXPECT_TRUE(text.contains("\n  \"markup_opacity\": 1.0,\n"));
    EXPECT_TRUE(text.contains("\n  \"read_aloud_voices\": {},\n"));
    EXPECT_TRUE(text.contains("\n  \"date_format\": \"%b %d, %Y\",\n"));
    // The file ends at the brace, without a line break.
    EXPECT_TRUE(text.endsWith("\"window_state\": \"\"\n}"));

    // The defaults read back as the defaults.
    EXPECT_EQ(load_settings(dir.path()), defaults);
}

TEST(Settings, ValuesAreTakenOnlyWhenTheirTypeMatchesTheDefault)
{
    QTemporaryDir dir;
    write_all(dir.filePath("settings.json"), R"({
      "markup_width": 3,
      "markup_opacity": 0.5,
      "markup_font_size": 1.4e1,
      "theme": 5,
      "recent_files": ["a.pdf", 1, null, "b.pdf"],
      "side_panel_width": true,
      "page_cache_mb": 1.5,
      "ocr_dpi": 600,
      "export_dpi": 99999999999,
      "show_rulers": 1,
      "show_grid": true,
      "tool_order": "hand",
      "recent_tools": ["zoom"],
      "user_name": "Ann",
      "company_name": ["not", "text"],
      "markup_colors": {"ink": "#00ff00", "highlight": "#ffff00"},
      "text_format": [1, 2],
      "update_last_check": 1700000000.25
    })");
    const Settings s = load_settings(dir.path());
    // 3 is a whole number in JSON while the default is a fraction, so it is ignored and 2.0 stays.
    EXPECT_DOUBLE_EQ(s.markup_width, 2.0);
    EXPECT_DOUBLE_EQ(s.markup_opacity, 0.5);
    // The exponent form counts as a fraction, so 1.4e1 is accepted as 14.0.
    EXPECT_DOUBLE_EQ(s.markup_font_size, 14.0);
    EXPECT_EQ(s.theme, "system");
    // Lists are filtered item by item: 1 and null drop out, and the two names keep their order.
    EXPECT_EQ(s.recent_files, QStringList({"a.pdf", "b.pdf"}));
    // true passes as the whole number 1, but not the other way round: the 1 given for show_rulers
    // is refused.
    EXPECT_EQ(s.side_panel_width, 1);
    EXPECT_EQ(s.page_cache_mb, 200);
    EXPECT_EQ(s.ocr_dpi, 600);
    // 99999999999 is beyond a 32-bit int (2147483647); the default is used rather than a wrapped
    // value.
    EXPECT_EQ(s.export_dpi, 150);
    EXPECT_FALSE(s.show_rulers);
    EXPECT_TRUE(s.show_grid);
    // A single string is not turned into a list of one.
    EXPECT_TRUE(s.tool_order.isEmpty());
    EXPECT_EQ(s.recent_tools, QStringList({"zoom"}));
    EXPECT_EQ(s.user_name, "Ann");
    EXPECT_EQ(s.company_name, "");
    EXPECT_EQ(s.markup_colors.value("ink").toString(), "#00ff00");
    EXPECT_TRUE(s.text_format.isEmpty());
    EXPECT_DOUBLE_EQ(s.update_last_check, 1700000000.25);
    // A known key with a wrong value does not count as unknown; otherwise the next save would
    // carry the bad value along.
    EXPECT_TRUE(s.unknown.isEmpty());

    // Wrongly typed values are gone after the next save.
    save_settings(s, dir.path());
    const QByteArray text = test::read_file(dir.filePath("settings.json"));
    EXPECT_TRUE(text.contains("\"markup_width\": 2.0,"));
    EXPECT_TRUE(text.contains("\"theme\": \"system\","));
    EXPECT_TRUE(text.contains("\"update_last_check\": 1700000000.25,"));
}

TEST(Settings, MoreThanTenRecentFilesAreKeptWhenLoading)
{
    QTemporaryDir dir;
    QByteArray json = "{\"recent_files\": [";
    for (int i = 0; i < 12; ++i)
        json += (i ? ", " : "") + QByteArray("\"f") + QByteArray::number(i) + ".pdf\"";
    json += "]}";
    write_all(dir.filePath("settings.json"), json);
    // The limit of ten belongs to add_recent_file(); loading cuts nothing.
    EXPECT_EQ(load_settings(dir.path()).recent_files.size(), 12);
}

TEST(Settings, UnknownKeysAreKeptInFileOrderAheadOfKnownKeys)
{
    QTemporaryDir dir;
    // zeta stands before alpha, and b before a inside it, so any sorting on the way would show.
    write_all(dir.filePath("settings.json"),
              "{\"zeta\": {\"b\": 1, \"a\": 2.0}, \"theme\": \"dark\", \"alpha\": [1, \"x\", null],"
              " \"ünïcode\": \"äöü €\", \"markup_colors\": {\"z\": 1, \"a\": 2.5}}");
    Settings s = load_settings(dir.path());
    ASSERT_EQ(s.unknown.size(), 3);
    EXPECT_EQ(s.unknown[0].first, "zeta");
    EXPECT_EQ(s.unknown[1].first, "alpha");
    EXPECT_EQ(s.unknown[2].first, QString::fromUtf8("ünïcode"));
    EXPECT_EQ(s.theme, "dark");

    s.theme = "light";
    save_settings(s, dir.path());
    const QByteArray text = test::read_file(dir.filePath("settings.json"));
    const auto keys = keys_of(text);
    // The 82 known keys plus the three unknown ones.
    ASSERT_EQ(keys.size(), 85u);
    EXPECT_EQ(keys[0], "zeta");
    EXPECT_EQ(keys[1], "alpha");
    EXPECT_EQ(keys[2], "ünïcode");
    // Known keys return to their fixed order, although theme stood second in the file.
    EXPECT_EQ(keys[3], "user_name");
    // Values come back as they were: nested order, number forms, characters unescaped.
    EXPECT_TRUE(text.startsWith("{\n  \"zeta\": {\n    \"b\": 1,\n    \"a\": 2.0\n  },\n"
                                "  \"alpha\": [\n    1,\n    \"x\",\n    null\n  ],\n"
                                "  \"ünïcode\": \"äöü €\",\n"));
    EXPECT_TRUE(text.contains("\"theme\": \"light\","));
    // Whole numbers and fractions stay apart inside object-valued keys too.
    EXPECT_TRUE(text.contains("\"z\": 1"));
    EXPECT_TRUE(text.contains("\"a\": 2.5"));

    EXPECT_EQ(load_settings(dir.path()), s);
}

TEST(Settings, MissingArrayAndBrokenFilesGiveTheDefaults)
{
    struct Case {
        const char* name;
        QByteArray content;  // empty: no file
        bool warns;
    };
    // An array is valid JSON but not an object, so it gives the defaults without a warning. The
    // cut-off text already holds a theme, which must not be taken over in part. The bytes ff and
    // fe never occur in UTF-8.
    const Case cases[] = {
        {"missing", {}, false},
        {"array", "[1, 2, 3]", false},
        {"syntax error", "{\"theme\": \"dark\",", true},
        {"invalid utf-8", "{\"user_name\": \"\xff\xfe\"}", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        if (!c.content.isEmpty())
            write_all(dir.filePath("settings.json"), c.content);
        // Made anew for each case and alive during the load; the count of exactly one below holds
        // only if no earlier message is still there.
        test::WarningCatcher catcher;
        EXPECT_EQ(load_settings(dir.path()), Settings{});
        const QStringList& warnings = test::WarningCatcher::messages();
        if (c.warns) {
            ASSERT_EQ(warnings.size(), 1);
            // Only the fixed beginning is compared, as the reason after the colon is left open.
            EXPECT_TRUE(warnings[0].startsWith("Ignoring unreadable settings file " + dir.filePath("settings.json") + ": "));
        } else {
            EXPECT_TRUE(warnings.isEmpty());
        }
    }
}

TEST(Settings, AnUnreadableFileIsKeptAsideBeforeTheNewOneIsWritten)
{
    // The array loads without a warning, yet it too must be kept aside when saving.
    for (const QByteArray& broken : {QByteArray("{\"theme\": \"dark\","), QByteArray("[\"not an object\"]")}) {
        QTemporaryDir dir;
        write_all(dir.filePath("settings.json"), broken);
        Settings s = load_settings(dir.path());
        s.user_name = "Ann";
        {
            // Takes in whatever the save reports; the messages are not checked here.
            test::WarningCatcher catcher;
            save_settings(s, dir.path());
        }
        // The middle of the name is matched by a wildcard, so the test does not depend on how it
        // is formed.
        const QStringList aside = QDir(dir.path()).entryList({"settings.unreadable-*.json"}, QDir::Files);
        ASSERT_EQ(aside.size(), 1);
        EXPECT_EQ(test::read_file(dir.filePath(aside[0])), broken);
        EXPECT_EQ(load_settings(dir.path()).user_name, "Ann");

        // A readable file is simply replaced.
        save_settings(s, dir.path());
        // The file is now readable, so this save adds no second copy and the count stays at one.
        EXPECT_EQ(QDir(dir.path()).entryList({"settings.unreadable-*.json"}, QDir::Files).size(), 1);
    }
}

TEST(Settings, SavingCreatesTheFolderAndReportsWriteErrors)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath("a/b");
    save_settings(Settings{}, folder);
    EXPECT_TRUE(QFile::exists(folder + "/settings.json"));

    write_all(dir.filePath("file"), "x");
    // The target folder is a regular file, so nothing can be created below it.
    EXPECT_THROW(save_settings(Settings{}, dir.filePath("file")), PdfError);
}

TEST(Settings, AddRecentFileMovesToFrontAndKeepsTen)
{
    Settings s;
    // Counting down leaves f1 in front and f10 last, which puts f3 at index 2.
    for (int i = 10; i >= 1; --i)
        s.add_recent_file(QStringLiteral("f%1").arg(i));
    ASSERT_EQ(s.recent_files.size(), 10);
    EXPECT_EQ(s.recent_files[2], "f3");

    // The name moves instead of being added twice: f3, f1, f2, f4 and so on to f10, still ten.
    s.add_recent_file("f3");
    EXPECT_EQ(s.recent_files.first(), "f3");
    EXPECT_EQ(s.recent_files.count("f3"), 1);
    EXPECT_EQ(s.recent_files.size(), 10);

    // An eleventh name pushes out the last one, f10.
    s.add_recent_file("new");
    EXPECT_EQ(s.recent_files.size(), 10);
    EXPECT_EQ(s.recent_files.first(), "new");
    EXPECT_FALSE(s.recent_files.contains("f10"));
}

TEST(Settings, AuthorFallsBackToTheLoginName)
{
    const QByteArray old_logname = qgetenv("LOGNAME");
    qputenv("LOGNAME", "login-ann");
    Settings s;
    s.user_name = "  Ann Smith \t";
    EXPECT_EQ(s.author(), "Ann Smith");
    // A name of blanks is empty once trimmed, so it counts as not given and LOGNAME is used.
    s.user_name = "   ";
    EXPECT_EQ(s.author(), "login-ann");
    qputenv("LOGNAME", old_logname);
}
