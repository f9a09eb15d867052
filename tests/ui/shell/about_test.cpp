/*
 * Checks the data behind the About dialog, the dialog itself and the component list the program
 * ships with. Components are read from JSON, and heading() turns one into a line such as "Alpha
 * 1.0"; heading_index() maps such lines to their line numbers in the notices text, and choosing a
 * row in the dialog brings the section with that heading to the top. The earlier tests write small
 * files of their own into a temporary directory. The last one compares the shipped list with ldd
 * and readelf output and the bytes of the executable, so it needs the built program beside the
 * test binary.
 */
#include "core/storage/app_info.h"
#include "core/mupdf/context.h"
#include "ui/shell/about_dialog.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTextBlock>

#include <gtest/gtest.h>

#include <dlfcn.h>

using namespace vivuruzoriz;

namespace {

// An existing file is truncated, so a second call for the same name replaces its content. A failed
// ASSERT leaves this helper alone, not the test that called it.
void write(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    QFile file(dir.filePath(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// A notices text of sections with a long body each, so that scrolling matters.
QByteArray notices_of(const QStringList& headings)
{
    QByteArray out;
    for (const QString& h : headings) {
        out += notices::RULE.toUtf8() + "\n" + h.toUtf8() + "\n\n";
        for (int i = 0; i < 60; ++i)
            out += "licence text of " + h.toUtf8() + " line " + QByteArray::number(i) + "\n";
    }
    return out;
}

class AboutFiles : public ::testing::Test {
protected:
    QTemporaryDir dir;
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // The entries stand for different cases: Bare has an empty version and no url, Inner
        // belongs to another component, Lost has no section in the notices, Twice has two, and the
        // last has no licence.
        write(dir, COMPONENTS_FILE, R"([
            {"name": "Alpha", "version": "1.0", "license": "MIT", "url": "https://alpha.example/"},
            {"name": "Bare", "version": "", "license": "ISC"},
            {"name": "Inner", "version": "2", "license": "BSD", "part_of": "Alpha"},
            {"name": "Lost", "version": "9", "license": "MIT"},
            {"name": "Twice", "version": "3", "license": "MIT"},
            {"name": "No licence", "version": "1"}
        ])");
        write(dir, NOTICES_FILE, notices_of({"Alpha 1.0", "Bare", "Inner 2", "Twice 3", "Twice 3"}));
    }
};

}  // namespace

TEST(AboutData, HeadingsAndIndex)
{
    EXPECT_EQ(heading({QStringLiteral("Bare"), QString(), QStringLiteral("ISC")}), QStringLiteral("Bare"));
    EXPECT_EQ(heading({QStringLiteral("Qt"), QStringLiteral("6.4.2"), QStringLiteral("LGPL")}), QStringLiteral("Qt 6.4.2"));

    // A heading follows a rule line; empty lines, rules and repeats are not headings.
    const QString text = notices::RULE + "\nA 1\ntext\n" + notices::RULE + "\n\n" + notices::RULE + "\n" + notices::RULE + "\nB\n" + notices::RULE + "\nA 1\n";
    // Counting from 0, the lines are rule, A 1, text, rule, empty, rule, rule, B, rule, A 1. B is
    // therefore at 7, and A 1 keeps its first position, 1, and not the repeat at 9.
    const auto index = heading_index(text);
    EXPECT_EQ(index.size(), 2);
    EXPECT_EQ(index.value(QStringLiteral("A 1")), 1);
    EXPECT_EQ(index.value(QStringLiteral("B")), 7);
}

TEST(AboutData, MissingOrBrokenFiles)
{
    QTemporaryDir dir;
    EXPECT_TRUE(load_components(dir.path()).isEmpty());
    EXPECT_EQ(load_notices(dir.path()), MISSING_NOTICES);
    write(dir, COMPONENTS_FILE, "{\"name\": ");
    EXPECT_TRUE(load_components(dir.path()).isEmpty());
    // The entry has its name, version and licence, but the byte 0xff cannot occur in UTF-8, and
    // that empties the whole list.
    write(dir, COMPONENTS_FILE, "[{\"name\": \"\xff\", \"version\": \"1\", \"license\": \"MIT\"}]");
    EXPECT_TRUE(load_components(dir.path()).isEmpty());
    // The same strictness for the notices: bad bytes give the fixed replacement text, not a partly
    // readable one.
    write(dir, NOTICES_FILE, "bad \xff\xfe bytes");
    EXPECT_EQ(load_notices(dir.path()), MISSING_NOTICES);
}

TEST_F(AboutFiles, TableShowsEveryCompleteEntry)
{
    AboutDialog about(nullptr, dir.path());
    EXPECT_EQ(about.windowTitle(), QStringLiteral("About ") + APP_NAME);
    ASSERT_EQ(about.table->rowCount(), 5);  // the entry without a licence is left out
    EXPECT_EQ(about.table->item(2, 0)->text(), QStringLiteral("Inner  (in Alpha)"));
    EXPECT_EQ(about.table->item(0, 0)->toolTip(), QStringLiteral("https://alpha.example/"));
    EXPECT_EQ(about.table->item(1, 2)->toolTip(), QString());
    EXPECT_EQ(about.table->horizontalHeaderItem(2)->text(), QStringLiteral("License"));
    // Without wrapping, a line of the file is one line on screen, so the scroll bar's value is a
    // line number of the notices.
    EXPECT_EQ(about.notices->lineWrapMode(), QPlainTextEdit::NoWrap);
    EXPECT_TRUE(about.notices->isReadOnly());
}

TEST_F(AboutFiles, ChoosingAComponentBringsItsSectionToTheTop)
{
    AboutDialog about(nullptr, dir.path());
    // The scroll range depends on the laid-out size, so the dialog is shown and its events handled
    // before a row is chosen.
    about.show();
    QCoreApplication::processEvents();

    about.table->setCurrentCell(2, 0);  // looked up by "Inner 2", not by the shown name
    EXPECT_EQ(about.section_at_top(), QStringLiteral("Inner 2"));
    EXPECT_EQ(about.notices->document()->findBlockByLineNumber(about.notices->verticalScrollBar()->value()).text(), notices::RULE);

    about.table->setCurrentCell(1, 0);  // empty version: the name alone
    EXPECT_EQ(about.section_at_top(), QStringLiteral("Bare"));

    // A section missing from the notices leaves the view where it is.
    const int before = about.notices->verticalScrollBar()->value();
    about.table->setCurrentCell(3, 0);
    EXPECT_EQ(about.notices->verticalScrollBar()->value(), before);
    // Row 42 lies past the five rows and must be ignored.
    about.show_component(42);
    EXPECT_EQ(about.notices->verticalScrollBar()->value(), before);

    // Two sections with one heading: the first is shown.
    about.table->setCurrentCell(4, 0);
    EXPECT_EQ(about.section_at_top(), QStringLiteral("Twice 3"));
    // Alpha, Bare and Inner come before it: 3 * 63 = 189. The second section of that heading would
    // be at 252.
    EXPECT_EQ(about.notices->verticalScrollBar()->value(), 3 * 63);

    // The first section's rule is line 0 of the file.
    about.table->setCurrentCell(0, 0);
    EXPECT_EQ(about.notices->verticalScrollBar()->value(), 0);
    EXPECT_EQ(about.section_at_top(), QStringLiteral("Alpha 1.0"));
}

// The shipped list is what the executable is built from: each shared library it names is
// one the program loads (at start, or on first use: the sound libraries by name, poppler
// through the module beside it), MuPDF is linked in, and each library the program asks for
// is listed.
TEST(AboutShipped, ComponentsAreWhatTheProgramLinks)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a sanitized build links the sanitizer runtimes and libraries the shipped program does not";
#endif
    const QList<Component> components = load_components();
    ASSERT_FALSE(components.isEmpty());
    const auto index = heading_index(load_notices());
    for (const Component& c : components)
        EXPECT_TRUE(index.contains(heading(c))) << heading(c).toStdString();

    const QString exe = QCoreApplication::applicationDirPath() + QStringLiteral("/vivuruzoriz");
    ASSERT_TRUE(QFileInfo(exe).isExecutable()) << exe.toStdString();
    QProcess ldd;
    // ldd also lists libraries pulled in by other libraries, while readelf -d below gives the
    // direct ones. So a listed component may be loaded indirectly, but the check for unlisted
    // libraries looks at direct ones.
    ldd.start(QStringLiteral("ldd"), {exe});
    ASSERT_TRUE(ldd.waitForFinished(30000));
    QString loaded = QString::fromLocal8Bit(ldd.readAllStandardOutput());
    const QString module = QCoreApplication::applicationDirPath() + QStringLiteral("/libvivuruzoriz_poppler.so");
    ASSERT_TRUE(QFileInfo::exists(module)) << module.toStdString();
    QProcess module_ldd;
    module_ldd.start(QStringLiteral("ldd"), {module});
    ASSERT_TRUE(module_ldd.waitForFinished(30000));
    const QString module_loads = QString::fromLocal8Bit(module_ldd.readAllStandardOutput());
    EXPECT_TRUE(module_loads.contains(QStringLiteral("libpoppler-cpp.so.0"))) << module_loads.toStdString();
    EXPECT_FALSE(module_loads.contains(QStringLiteral("not found"))) << module_loads.toStdString();
    loaded += module_loads;
    QProcess readelf;
    readelf.start(QStringLiteral("readelf"), {QStringLiteral("-d"), exe});
    // waitForFinished() is also false when readelf could not be started, so a machine without it
    // skips the rest; the checks above have run by then.
    if (!readelf.waitForFinished(30000) || readelf.exitCode() != 0)
        GTEST_SKIP() << "readelf is not installed";
    const QString dynamic = QString::fromLocal8Bit(readelf.readAllStandardOutput());
    QFile file(exe);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray binary = file.readAll();

    // How each listed component shows in the program.
    const QMap<QString, QString> shared{
        {"Qt", "libQt6Core.so.6"},           {"OpenSSL", "libcrypto.so.3"},   {"FreeType", "libfreetype.so.6"},
        {"HarfBuzz", "libharfbuzz.so.0"},    {"zlib", "libz.so.1"},           {"libjpeg-turbo", "libjpeg.so.62"},
        {"OpenJPEG", "libopenjp2.so.7"},     {"jbig2dec", "libjbig2dec.so.0"}, {"gumbo", "libgumbo.so.1"},
        {"Little CMS", "liblcms2.so.2"},     {"Tesseract", "libtesseract.so.5"},
        {"Leptonica", "liblept.so.5"},       {"libp11", "libp11.so.3"},       {"curl", "libcurl.so.4"},
        {"poppler", "libpoppler-cpp.so.0"},  {"LibTIFF", "libtiff.so.6"},     {"libarchive", "libarchive.so.13"},
        {"libxlsxwriter", "libxlsxwriter.so.4"},
        {"Hunspell", "libhunspell-1.7.so.0"}, {"OpenCV", "libopencv_core.so.406"},
        {"ICU", "libicuuc.so.72"},          {"Fontconfig", "libfontconfig.so.1"},
    };
    // Opened by name when first used.
    const QMap<QString, QString> opened{{"eSpeak NG", "libespeak-ng.so.1"}, {"PortAudio", "libportaudio.so.2"}};
    const QMap<QString, QByteArray> built_in{
        {"URW base 35 fonts", "NimbusSans-Regular"},
        {"Droid Sans Fallback", "Droid Sans Fallback"},
    };
    // A component is checked by the first table or rule that fits it; one that fits none fails the
    // test, so a new entry in the shipped list needs a place in one of them.
    for (const Component& c : components) {
        SCOPED_TRACE(c.name.toStdString());
        if (c.name == QStringLiteral("MuPDF")) {
            EXPECT_EQ(c.version, QLatin1String(mupdf::version()));
        } else if (shared.contains(c.name)) {
            EXPECT_TRUE(loaded.contains(shared.value(c.name))) << "not loaded";
        } else if (opened.contains(c.name)) {
            const QString soname = opened.value(c.name);
            EXPECT_TRUE(binary.contains(soname.toLatin1())) << "not opened by the program";
            // RTLD_NOW resolves undefined symbols at once, so a library that lacks one fails here
            // and not at a later call.
            void* library = dlopen(soname.toLatin1().constData(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
            EXPECT_NE(library, nullptr) << dlerror();
        } else if (built_in.contains(c.name)) {
            EXPECT_EQ(c.part_of, QStringLiteral("MuPDF"));
            EXPECT_TRUE(binary.contains(built_in.value(c.name))) << "not built in";
        } else if (c.license == QStringLiteral("OFL-1.1") || c.name.contains(QStringLiteral("icons"))) {
            // Shipped files under resources/: the fonts, the icon set.
        } else {
            ADD_FAILURE() << "no way to tell whether it is part of the program";
        }
    }

    // Every library the program asks for directly is listed (or is the system's own).
    static const QRegularExpression needed(QStringLiteral(R"(\(NEEDED\)\s+Shared library: \[([^\]]+)\])"));
    static const QRegularExpression system(
        QStringLiteral(R"(^(libc|libm|libstdc\+\+|libgcc_s|libgomp|libpthread|libdl|ld-linux.*|libGL.*|libEGL.*|libOpenGL)\.so)"));
    for (auto it = needed.globalMatch(dynamic); it.hasNext();) {
        const QString soname = it.next().captured(1);
        if (system.match(soname).hasMatch() || soname.startsWith(QStringLiteral("libQt6")))
            continue;
        // The part of the name before ".so", e.g. libharfbuzz-subset for HarfBuzz's subsetter.
        const QString base = soname.section(QStringLiteral(".so"), 0, 0);
        // A library counts as listed if its name equals a table entry's or continues it after a
        // dash, and that entry's component is in the shipped list: libharfbuzz-subset starts with
        // libharfbuzz-, so HarfBuzz must be there. The dash keeps a longer unrelated name from
        // matching.
        bool listed = false;
        for (auto s = shared.constBegin(); s != shared.constEnd(); ++s) {
            const QString ours = s.value().section(QStringLiteral(".so"), 0, 0);
            if (base == ours || base.startsWith(ours + QLatin1Char('-')))
                listed = listed || std::any_of(components.begin(), components.end(),
                                               [&](const Component& c) { return c.name == s.key(); });
        }
        // These two match no entry of the table by name, as it holds libcrypto and libopencv_core,
        // so they are accepted without a look at components.
        listed = listed || base == QStringLiteral("libssl");             // OpenSSL's other half
        listed = listed || base == QStringLiteral("libopencv_imgproc");  // and OpenCV's
        EXPECT_TRUE(listed) << soname.toStdString() << " is linked but not listed";
    }
}
