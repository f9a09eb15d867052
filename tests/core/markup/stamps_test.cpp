/*
 * Checks the stamp records from their built-in table to the library file: token filling, line
 * resolving, drawing of classic stamps and image seals, and saving and loading in a profile
 * folder. Text runs from a spec through resolve_lines to render_text_stamp, pictures through
 * with_opacity and render_image_seal, and StampLibrary joins both to its JSON file and its seals
 * folder. Library tests work in temporary folders and load the folder again after a change, which
 * shows that the change reached the disk. A fixed clock keeps dated text the same on every run.
 */
#include "core/markup/appearance.h"
#include "core/fonts/fonts.h"
#include "core/mupdf/document.h"
#include "core/storage/resources.h"
#include "stamp_checks.h"
#include "core/markup/stamps.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vivuruzoriz;

namespace {

// Day 13 can't be taken for a month, and 9:05 has a one-digit hour and a minute with a leading
// zero, so mix-ups in the formats show.
const QDateTime MORNING(QDate(2026, 12, 13), QTime(9, 5));

// A picture whose left half is opaque red and right half fully transparent, and whose
// last pixel is half transparent.
QByteArray half_red_png(int w = 40, int h = 20)
{
    mupdf::RgbaPicture px;
    px.width = w;
    px.height = h;
    // Zeroed samples are transparent black, so the loop only sets the red and alpha bytes of the
    // left half.
    px.samples = QByteArray(w * h * 4, '\0');
    auto* p = reinterpret_cast<unsigned char*>(px.samples.data());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w / 2; ++x) {
            unsigned char* q = p + (y * w + x) * 4;
            q[0] = 220;
            q[3] = 255;
        }
    // The alpha is odd so that halving it leaves a fraction, and WithOpacity can tell rounding
    // down from rounding up.
    p[(w * h - 1) * 4 + 3] = 101;
    return mupdf::encode_png(px);
}

// ASSERT_TRUE leaves only this helper when the file can't be opened: the test is marked failed but
// goes on. The file is closed on return, so a load right after the call sees the data.
void write(const QString& path, const QByteArray& data)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
}

// Takes the width from the font file, so the expected page sizes of classic stamps follow the font
// used.
double width_in(const QString& key, const QString& text, double size)
{
    return face_of_font_file(font_label(key), font_path(key)).width(text, size);
}

}  // namespace

TEST(Stamps, BuiltInTable)
{
    struct Row {
        const char* key;
        const char* name;
        const char* category;
        QStringList lines;
        const char* tint;
        const char* style;
        int big;
    };
    const QString by = "By {user} at {time}, {date}";
    // The order counts: rows are compared with the table index by index, and other tests pick
    // built-ins by position.
    const Row rows[] = {
        {"revised", "Revised", "Dynamic", {"REVISED", "{time}, {date}"}, "blue", "tile", 0},
        {"reviewed", "Reviewed", "Dynamic", {"REVIEWED", by}, "blue", "tile", 0},
        {"received", "Received", "Dynamic", {"RECEIVED", by}, "blue", "tile", 0},
        {"approved-dynamic", "Approved (dated)", "Dynamic", {"APPROVED", by}, "green", "tile", 0},
        {"company-confidential", "Company Confidential", "Dynamic", {"{company}", "CONFIDENTIAL"}, "red", "tile", 1},
        {"witness", "Witness", "Sign Here", {"WITNESS"}, "yellow", "flag", 0},
        {"initial-here", "Initial Here", "Sign Here", {"INITIAL HERE"}, "purple", "flag", 0},
        {"sign-here", "Sign Here", "Sign Here", {"SIGN HERE"}, "salmon", "flag", 0},
        {"accepted", "Accepted", "Sign Here", {""}, "green", "check", 0},
        {"rejected", "Rejected", "Sign Here", {""}, "red", "cross", 0},
        {"approved", "Approved", "Standard Business", {"APPROVED"}, "green", "tile", 0},
        {"not-approved", "Not Approved", "Standard Business", {"NOT APPROVED"}, "red", "tile", 0},
        {"draft", "Draft", "Standard Business", {"DRAFT"}, "blue", "tile", 0},
        {"final", "Final", "Standard Business", {"FINAL"}, "green", "tile", 0},
        {"completed", "Completed", "Standard Business", {"COMPLETED"}, "green", "tile", 0},
        {"confidential", "Confidential", "Standard Business", {"CONFIDENTIAL"}, "blue", "tile", 0},
        {"for-public-release", "For Public Release", "Standard Business", {"FOR PUBLIC RELEASE"}, "blue", "tile", 0},
        {"not-for-public-release", "Not For Public Release", "Standard Business", {"NOT FOR PUBLIC RELEASE"}, "blue",
         "tile", 0},
        {"for-comment", "For Comment", "Standard Business", {"FOR COMMENT"}, "blue", "tile", 0},
        {"void", "Void", "Standard Business", {"VOID"}, "red", "tile", 0},
        {"preliminary-results", "Preliminary Results", "Standard Business", {"PRELIMINARY RESULTS"}, "blue", "tile", 0},
        {"information-only", "Information Only", "Standard Business", {"INFORMATION ONLY"}, "blue", "tile", 0},
    };
    // This must stop the test on a mismatch, because the loop uses one index for both tables and
    // would run past the end of a shorter `rows`.
    ASSERT_EQ(BUILTIN_STAMPS.size(), qsizetype(std::size(rows)));
    for (qsizetype i = 0; i < BUILTIN_STAMPS.size(); ++i) {
        const StampSpec& s = BUILTIN_STAMPS[i];
        const Row& r = rows[i];
        SCOPED_TRACE(r.key);
        EXPECT_EQ(s.stamp_id, QStringLiteral("builtin-") + r.key);
        EXPECT_EQ(s.name, r.name);
        EXPECT_EQ(s.category, r.category);
        EXPECT_EQ(s.lines, r.lines);
        EXPECT_EQ(s.tint, r.tint);
        EXPECT_EQ(s.style, r.style);
        EXPECT_EQ(s.big, r.big);
        // The stored colour repeats the text colour of the tint's palette; a new built-in needs
        // both to agree, and a tint that find_palette knows.
        EXPECT_EQ(s.color, find_palette(r.tint)->text);
        EXPECT_EQ(s.kind, "text");
        EXPECT_EQ(s.font, "stamp");
        EXPECT_TRUE(s.bold && s.builtin);
        EXPECT_EQ(s.border, "none");
        EXPECT_EQ(s.rotation, 0.0);
        EXPECT_EQ(s.opacity, 1.0);
        EXPECT_TRUE(s.image.isEmpty());
    }
    // Records are usable as hash keys: equal records hash alike, different ones differ.
    QSet<StampSpec> set(BUILTIN_STAMPS.begin(), BUILTIN_STAMPS.end());
    // All 22 records must stay distinct in the set; two equal ones would merge and lower the
    // count.
    EXPECT_EQ(set.size(), 22);
    EXPECT_TRUE(set.contains(BUILTIN_STAMPS[3]));
}

TEST(Stamps, FillsTokensWithAFixedClock)
{
    struct Case {
        const char* text;
        QString user;
        QString company;
        QTime time;
        QString time_format;
        QString date_format;
        QString expected;
    };
    // An empty token takes its joining words and marks along: "By {user} at" vanishes at the
    // start, "By {user}" at the end, and the dot between company and user goes too. Runs of white
    // space shrink to one space and a comma left at the end is cut, while a dash between two
    // filled parts stays.
    const Case cases[] = {
        {"By {user} at {time}, {date}", "Reviewer", "", QTime(9, 5), DEFAULT_TIME_FORMAT, DEFAULT_DATE_FORMAT,
         "By Reviewer at 9:05 AM, Dec 13, 2026"},
        {"By {user} at {time}, {date}", "", "", QTime(9, 5), DEFAULT_TIME_FORMAT, DEFAULT_DATE_FORMAT,
         "9:05 AM, Dec 13, 2026"},
        {"{date} By {user}", "", "", QTime(9, 5), DEFAULT_TIME_FORMAT, DEFAULT_DATE_FORMAT, "Dec 13, 2026"},
        {"{time}", "", "", QTime(0, 30), "%H:%M", DEFAULT_DATE_FORMAT, "0:30"},
        {"{time}", "", "", QTime(8, 5), "%H:%M", DEFAULT_DATE_FORMAT, "8:05"},
        {"{time}", "", "", QTime(14, 0), DEFAULT_TIME_FORMAT, DEFAULT_DATE_FORMAT, "2:00 PM"},
        {"{date}", "", "", QTime(9, 5), DEFAULT_TIME_FORMAT, "%d.%m.%Y", "13.12.2026"},
        {"{company} · {user}", "Ann", "", QTime(9, 5), DEFAULT_TIME_FORMAT, DEFAULT_DATE_FORMAT, "Ann"},
        {"  {company}\t-  CONFIDENTIAL ,", "Ann", "ACME", QTime(9, 5), DEFAULT_TIME_FORMAT, DEFAULT_DATE_FORMAT,
         "ACME - CONFIDENTIAL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The date format is passed before the time format, the reverse of their order in Case.
        // Both are strings, so a swap would compile.
        EXPECT_EQ(resolve_text(QString::fromUtf8(c.text), c.user, c.company, QDateTime(MORNING.date(), c.time),
                               c.date_format, c.time_format),
                  c.expected);
    }
}

TEST(Stamps, LinesOfEachStyle)
{
    StampLibrary library;
    auto lines = [&](const char* id, const QString& user, const QString& company) {
        return resolve_lines(library.get(id), user, company, MORNING);
    };
    // The company goes unused because no line of this stamp names it. Tiles write the time with a
    // small "am".
    EXPECT_EQ(lines("builtin-reviewed", "Reviewer", "X"),
              QStringList({"REVIEWED", "By Reviewer at 9:05 am, Dec 13, 2026"}));
    EXPECT_EQ(lines("builtin-reviewed", "", "X"), QStringList({"REVIEWED", "9:05 am, Dec 13, 2026"}));
    EXPECT_EQ(lines("builtin-revised", "Ann", ""), QStringList({"REVISED", "9:05 am, Dec 13, 2026"}));
    // A line that fills to nothing is left out, so the caller gets one line and not an empty one
    // followed by the text.
    EXPECT_EQ(lines("builtin-company-confidential", "Ann", ""), QStringList({"CONFIDENTIAL"}));
    EXPECT_EQ(lines("builtin-company-confidential", "Ann", "ACME"), QStringList({"ACME", "CONFIDENTIAL"}));
    // A mark resolves to one empty line rather than to none, and so is not taken for a stamp
    // without text.
    EXPECT_EQ(lines("builtin-accepted", "", ""), QStringList({""}));

    // Classic stamps keep the upper-case AM; marks ignore their lines.
    StampSpec classic;
    // The empty middle line disappears, and the dynamic line loses its "By ... at" part because no
    // user is given.
    classic.lines = {"APPROVED", "", DYNAMIC_LINE};
    EXPECT_EQ(resolve_lines(classic, "", "", MORNING), QStringList({"APPROVED", "9:05 AM, Dec 13, 2026"}));
    classic.style = "cross";
    EXPECT_EQ(resolve_lines(classic, "", "", MORNING), QStringList({""}));
    classic.style = "classic";
    // With neither user nor company both lines fill to nothing, and a classic stamp without lines
    // is refused.
    classic.lines = {"{user}", "{company}"};
    EXPECT_THROW(render_text_stamp(classic, resolve_lines(classic)), PdfError);
    try {
        render_text_stamp(classic, {});
    } catch (const PdfError& e) {
        EXPECT_EQ(e.message(), "The stamp has no text.");
    }
}

TEST(Stamps, LookUpAndRenamedIds)
{
    StampLibrary library;
    // An id that is not in the table itself still leads to a built-in, so documents or settings
    // holding it would keep finding their stamp.
    EXPECT_EQ(library.get("builtin-didavavu-confidential").name, "Company Confidential");
    try {
        library.get("nothing");
        FAIL();
    } catch (const PdfError& e) {
        EXPECT_EQ(e.message(), "That stamp is no longer in the library.");
    }
    // A custom record may carry a built-in's id. get() then answers with the built-in, while all()
    // still lists the custom one, after the 22 built-ins.
    StampSpec impostor;
    impostor.stamp_id = "builtin-draft";
    impostor.name = "Mine";
    library.custom.append(impostor);
    EXPECT_EQ(library.get("builtin-draft").name, "Draft");
    EXPECT_EQ(library.all().size(), 23);
    EXPECT_EQ(library.all().last().name, "Mine");
}

// Classic stamps: the page is as large as the text and its frame, the text is real text in
// an embedded Noto font, and the frame is drawn where the border style puts it.
TEST(Stamps, ClassicStampsDrawn)
{
    if (!test::poppler_available())
        GTEST_SKIP() << "poppler-utils are not installed";
    struct Case {
        QString border;
        // The room the frame takes on each side, on top of the padding of 10 points across and 6
        // down. A double frame needs 7 instead of 4, no frame needs none.
        double inset;
        QString font;
        const char* pdf_font;
        bool frame;
    };
    const Case cases[] = {
        {"rounded", 4, "sans", "NotoSans-", true},
        {"solid", 4, "serif", "NotoSerif-", true},
        {"double", 7, "sans", "NotoSans-", true},
        {"none", 0, "sans", "NotoSans-", false},
        {"zigzag", 4, "sans", "NotoSans-", true},  // unknown borders draw solid
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.border.toStdString());
        StampSpec spec;
        spec.stamp_id = "abc";
        spec.name = "Mine";
        spec.lines = {"PAID", "in full"};
        spec.border = c.border;
        spec.font = c.font;
        spec.color = BLUE;
        const QByteArray pdf = render_text_stamp(spec, spec.lines);
        const double w = std::max(width_in(c.font, "PAID", 24), width_in(c.font, "in full", 10)) + 2 * (10 + c.inset);
        // Each line gets 1.25 times its size: 30 + 12.5 = 42.5 points. With padding and inset that
        // makes 62.5 for a single frame, 68.5 for the double one and 54.5 without a frame.
        const double h = 1.25 * 24 + 1.25 * 10 + 2 * (6 + c.inset);
        EXPECT_TRUE(test::near_size(source_size(pdf), QSizeF(w, h), 0.01)) << source_size(pdf).width() << " " << w;
        EXPECT_EQ(test::pdf_text(pdf), "PAID in full");
        const QString fonts = test::pdf_fonts(pdf);
        EXPECT_TRUE(fonts.contains(c.pdf_font)) << fonts.toStdString();
        // Cut down, and named as a subset.
        EXPECT_TRUE(fonts.contains(QRegularExpression("\\b[A-Z]{6}\\+\\S+.*yes\\s+yes\\s+yes"))) << fonts.toStdString();
        EXPECT_LT(pdf.size(), 60000) << "the font (over 500 KB) is cut down to the glyphs used";

        const test::Picture pic = test::pdf_picture(pdf);
        // This is just below the top padding, inside the frame and still above the letters of the
        // first line.
        EXPECT_EQ(pic.alpha(w / 2, 0.3 + c.inset + 6), 0) << "transparent between frame and text";
        EXPECT_EQ(pic.is(1.5, h / 2, BLUE, 40), c.frame) << "frame on the left edge";
        // The first line's ink sits in its slot.
        bool ink = false;
        // The row is 15 points into the first line's 30-point slot, where the capitals of "PAID"
        // have ink; the steps leave out the padding at both ends.
        for (double x = 10 + c.inset; x < w - 10 - c.inset; x += 0.5)
            ink = ink || pic.alpha(x, 6 + c.inset + 15) > 128;
        EXPECT_TRUE(ink);
    }
}

TEST(Stamps, ClassicOpacityAndRotation)
{
    if (!test::poppler_available())
        GTEST_SKIP() << "poppler-utils are not installed";
    StampSpec spec;
    spec.stamp_id = "abc";
    spec.name = "Mine";
    spec.border = "solid";
    // The bounds below put the alpha of the frame at 5 to 24 of 255, roughly 2% to 9%.
    spec.opacity = 0;  // drawn faintly, never invisibly
    const QByteArray faint = render_text_stamp(spec, {"OK"});
    const QSizeF size = source_size(faint);
    const test::Picture pic = test::pdf_picture(faint);
    const int a = pic.alpha(1.5, size.height() / 2);
    EXPECT_GT(a, 4);
    EXPECT_LT(a, 25);

    spec.opacity = 1;
    spec.rotation = 90;
    const QByteArray turned = render_text_stamp(spec, {"OK"});
    // A quarter turn swaps width and height. The size measured on the faint stamp serves here
    // because opacity has no part in it.
    EXPECT_TRUE(test::near_size(source_size(turned), size.transposed(), 0.01));
    EXPECT_EQ(test::pdf_text(turned), "OK");
    // A full turn must give the upright page again.
    spec.rotation = 360;
    EXPECT_TRUE(test::near_size(source_size(render_text_stamp(spec, {"OK"})), size, 0.01));
}

TEST(Stamps, WithOpacity)
{
    const QByteArray png = half_red_png();
    // Comparing bytes, not pixels: at full opacity the picture is not decoded and encoded anew.
    EXPECT_EQ(with_opacity(png, 1.0), png) << "an opaque PNG comes back unchanged";
    struct Case {
        double opacity;
        int opaque_alpha;
        int half_alpha;  // of the pixel whose alpha was 101
    };
    // Alpha is multiplied and rounded down: 0.5 * 255 = 127.5 gives 127, 0.5 * 101 = 50.5 gives
    // 50, and 0.999 * 255 = 254.7 gives 254. An opacity below 0 counts as 0.
    for (const Case& c : {Case{0.5, 127, 50}, Case{0.0, 0, 0}, Case{-1.0, 0, 0}, Case{0.999, 254, 100}}) {
        SCOPED_TRACE(c.opacity);
        const mupdf::RgbaPicture px = mupdf::decode_picture(with_opacity(png, c.opacity));
        ASSERT_EQ(px.width, 40);
        const auto* p = reinterpret_cast<const unsigned char*>(px.samples.constData());
        EXPECT_EQ(p[3], c.opaque_alpha);
        // Byte 39 * 4 + 3 is the alpha of the last pixel in the first row, well inside the
        // transparent half.
        EXPECT_EQ(p[39 * 4 + 3], 0) << "transparent stays transparent";
        EXPECT_EQ(p[(40 * 20 - 1) * 4 + 3], c.half_alpha);
        if (c.opaque_alpha > 0) {
            EXPECT_NEAR(p[0], 220, 1) << "colour kept";
        }
    }
    // The last input starts with the 8 bytes of a real PNG signature, so it fails only once the
    // data behind them is read.
    for (const QByteArray& bad : {QByteArray(), QByteArray("not a picture at all"), png.left(8) + "garbage"}) {
        try {
            with_opacity(bad, 0.5);
            ADD_FAILURE() << "accepted " << bad.size() << " bytes";
        } catch (const PdfError& e) {
            EXPECT_TRUE(e.message().startsWith("That image couldn't be read: ")) << e.message().toStdString();
        }
    }
}

TEST(Stamps, ImageSealKeepsTransparency)
{
    if (!test::poppler_available())
        GTEST_SKIP() << "poppler-utils are not installed";
    const QByteArray pdf = render_image_seal(half_red_png(40, 20));
    // The longer side is scaled to 144 points unless told otherwise and the shape is kept: 40 x 20
    // pixels become 144 x 72. Below, 10 x 50 pixels with a limit of 100 become 20 x 100.
    EXPECT_TRUE(test::near_size(source_size(pdf), QSizeF(144, 72)));
    const test::Picture pic = test::pdf_picture(pdf);
    // Half of the 144 points is 72, so x = 30 lies in the red half and x = 110 in the transparent
    // one.
    EXPECT_TRUE(pic.is(30, 36, {220 / 255.0, 0, 0}, 10));
    EXPECT_EQ(pic.alpha(110, 36), 0);

    const QByteArray tall = render_image_seal(half_red_png(10, 50), 1.0, 0.0, 100);
    EXPECT_TRUE(test::near_size(source_size(tall), QSizeF(20, 100)));
    EXPECT_TRUE(test::near_size(source_size(render_image_seal(half_red_png(40, 20), 1.0, 90)), QSizeF(72, 144)));

    const test::Picture gone = test::pdf_picture(render_image_seal(half_red_png(), 0.0));
    // Seals differ from text stamps here, which keep a faint trace at opacity 0.
    EXPECT_EQ(gone.alpha(30, 36), 0) << "opacity 0 leaves nothing visible";
}

TEST(StampLibraryFile, RoundTripInAProfile)
{
    QTemporaryDir profile;
    // The folder does not exist yet. Loading from it gives an empty library, and the first stamp
    // added has to create it.
    const QString dir = QDir(profile.path()).filePath("stamps");
    StampLibrary library = StampLibrary::load(dir);
    EXPECT_TRUE(library.custom.isEmpty());
    EXPECT_EQ(library.all().size(), 22);

    StampStyle style;
    style.color = BLUE;
    style.border = "double";
    style.rotation = 15.5;
    const StampSpec text = library.add_text_stamp(QString::fromUtf8("Geprüft ✓"), {"GEPRÜFT", "{date}"}, style);
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{12}$").match(text.stamp_id).hasMatch()) << text.stamp_id.toStdString();
    EXPECT_EQ(text.category, "Custom");
    EXPECT_EQ(text.kind, "text");
    EXPECT_EQ(text.border, "double");
    EXPECT_EQ(text.font, "sans");
    const StampSpec seal = library.add_seal("Seal", half_red_png());
    EXPECT_EQ(seal.kind, "image");
    EXPECT_TRUE(seal.lines.isEmpty());
    EXPECT_EQ(seal.image, seal.stamp_id + ".png");
    // A PNG is stored byte for byte. The comparison relies on half_red_png() encoding the same
    // pixels to the same bytes each time.
    EXPECT_EQ(test::read_file(QDir(dir).filePath("seals/" + seal.image)), half_red_png());
    // A copy of a built-in is an ordinary custom record: it keeps the drawing style but loses the
    // built-in flag and moves to the Custom category.
    const StampSpec copy = library.copy_of(library.get("builtin-approved"));
    EXPECT_EQ(copy.name, "Approved (copy)");
    EXPECT_FALSE(copy.builtin);
    EXPECT_EQ(copy.category, "Custom");
    EXPECT_EQ(copy.style, "tile");
    // This copy is added to the library as well, which makes four custom records: text, seal, and
    // the two copies.
    EXPECT_EQ(library.copy_of(text, QString("Other")).name, "Other");

    const QByteArray file = test::read_file(QDir(dir).filePath("stamps.json"));
    EXPECT_TRUE(file.startsWith("{\n  \"version\": 1,\n  \"stamps\": [\n    {\n      \"stamp_id\": ")) << file.left(80).constData();
    EXPECT_FALSE(file.endsWith('\n'));
    // The cast matters: where char is signed, a byte of 0x80 or more is negative and would pass
    // the comparison.
    for (const char c : file)
        EXPECT_LT(static_cast<unsigned char>(c), 0x80) << "non-ASCII written raw";
    EXPECT_TRUE(file.contains("\"name\": \"Gepr\\u00fcft \\u2713\"")) << file.constData();
    EXPECT_TRUE(file.contains("\"rotation\": 15.5,"));
    // No comma follows, so `big` is the last field of a record.
    EXPECT_TRUE(file.contains("\"big\": 0\n"));
    EXPECT_FALSE(file.contains("builtin-"));
    // Keys in field order.
    const QJsonObject first = QJsonDocument::fromJson(file).object().value("stamps").toArray().at(0).toObject();
    // The parsed object only serves for the count. QJsonObject sorts its keys, so their order in
    // the file has to be read from the raw bytes.
    EXPECT_EQ(first.size(), STAMP_FIELDS.size());
    // indexOf returns -1 for a missing field, which is never greater than `last`, so a lost field
    // fails like a misplaced one.
    qsizetype last = -1;
    for (const QString& field : STAMP_FIELDS) {
        const qsizetype at = file.indexOf("\"" + field.toLatin1() + "\":");
        EXPECT_GT(at, last) << field.toStdString();
        last = at;
    }

    const StampLibrary again = StampLibrary::load(dir);
    EXPECT_EQ(again.custom, library.custom);
    EXPECT_EQ(again.custom.size(), 4);

    // Removing the seal takes its picture along.
    library.remove(seal.stamp_id);
    EXPECT_FALSE(QFile::exists(QDir(dir).filePath("seals/" + seal.image)));
    EXPECT_EQ(StampLibrary::load(dir).custom.size(), 3);

    StampSpec changed = text;
    changed.lines = {"CHECKED"};
    // update() finds the record by its stamp_id, which the changed copy still has, and writes the
    // file at once: the fresh load already sees the new line.
    library.update(changed);
    EXPECT_EQ(StampLibrary::load(dir).get(text.stamp_id).lines, QStringList({"CHECKED"}));
}

TEST(StampLibraryFile, BuiltInsAreNotChangedOrRemoved)
{
    QTemporaryDir profile;
    StampLibrary library = StampLibrary::load(profile.path());
    // Turns a refused call into its message, so that each refusal fits in one comparison; "no
    // error" stands for a call that went through.
    const auto message = [](auto&& call) {
        try {
            call();
        } catch (const PdfError& e) {
            return e.message();
        }
        return QString("no error");
    };
    EXPECT_EQ(message([&] { library.update(library.get("builtin-void")); }),
              "Built-in stamps can't be changed; make a copy instead.");
    EXPECT_EQ(message([&] { library.remove("builtin-void"); }), "Built-in stamps can't be removed.");
    EXPECT_EQ(message([&] { library.remove("gone"); }), "That stamp is no longer in the library.");
    // Refused calls must not write: the library file has not even been created.
    EXPECT_FALSE(QFile::exists(library.library_path()));

    // An unknown id changes nothing but still writes the file.
    StampSpec stranger;
    stranger.stamp_id = "0123456789ab";
    stranger.name = "Stranger";
    library.update(stranger);
    // update() replaces records and never adds one, so the stranger is not in the list, and the
    // file holds an empty one.
    EXPECT_TRUE(library.custom.isEmpty());
    EXPECT_EQ(test::read_file(library.library_path()), "{\n  \"version\": 1,\n  \"stamps\": []\n}");
}

TEST(StampLibraryFile, UnreadableFilesAreIgnored)
{
    // From wrong outer shape to wrong detail: a list instead of an object, broken JSON, stamps
    // that are no list, a record without an id, a string for a boolean, a colour with two
    // channels, a fraction for a whole number, and bytes that are not UTF-8.
    const QByteArray cases[] = {
        "[]",
        "{not json",
        "{\"version\": 1, \"stamps\": 5}",
        "{\"stamps\": [{\"name\": \"no id\"}]}",
        "{\"stamps\": [{\"stamp_id\": \"a\", \"name\": \"b\", \"bold\": \"yes\"}]}",
        "{\"stamps\": [{\"stamp_id\": \"a\", \"name\": \"b\", \"color\": [1, 0]}]}",
        "{\"stamps\": [{\"stamp_id\": \"a\", \"name\": \"b\", \"big\": 1.5}]}",
        "\xff\xfe garbage",
    };
    for (const QByteArray& content : cases) {
        SCOPED_TRACE(content.constData());
        // Each case gets its own folder, so the count of files set aside starts at zero.
        QTemporaryDir profile;
        write(QDir(profile.path()).filePath("stamps.json"), content);
        StampLibrary library = StampLibrary::load(profile.path());
        EXPECT_TRUE(library.custom.isEmpty());
        EXPECT_EQ(library.all().size(), 22);
        // The built-ins do not depend on the file and must stay usable when it can't be read.
        EXPECT_NO_THROW(library.get("builtin-approved"));
        // The next change writes the file anew and keeps the old one aside.
        library.add_text_stamp("New", {"NEW"});
        EXPECT_EQ(StampLibrary::load(profile.path()).custom.size(), 1);
        const QStringList aside = QDir(profile.path()).entryList({"stamps.unreadable-*.json"});
        // An assert, since the next line takes the first entry of the list.
        ASSERT_EQ(aside.size(), 1);
        EXPECT_EQ(test::read_file(QDir(profile.path()).filePath(aside[0])), content);
        // By now the file is the library's own and readable, so a second change must not set
        // anything aside again.
        library.add_text_stamp("Newer", {"NEWER"});
        EXPECT_EQ(QDir(profile.path()).entryList({"stamps.unreadable-*.json"}).size(), 1);
    }
}

TEST(StampLibraryFile, ReadingRules)
{
    QTemporaryDir profile;
    // Entries that are no objects, here 7 and "x", are skipped without giving up the rest, leaving
    // three records. An unknown key such as "extra" does no harm either.
    write(QDir(profile.path()).filePath("stamps.json"),
          R"({"stamps": [7, "x",
               {"stamp_id": "aaaaaaaaaaaa", "name": "Bare", "extra": true},
               {"stamp_id": "bbbbbbbbbbbb", "name": "Seal", "kind": "image", "image": "bbbbbbbbbbbb.png"},
               {"stamp_id": "cccccccccccc", "name": "Escape", "kind": "image", "image": "../outside.png",
                "border": "wavy", "big": 2}]})");
    // Seen from the seals folder, "../outside.png" is this file. It exists and is a valid picture,
    // so the failure below comes from the path and not from a missing file.
    write(QDir(profile.path()).filePath("outside.png"), half_red_png());
    StampLibrary library = StampLibrary::load(profile.path());
    ASSERT_EQ(library.custom.size(), 3);
    // A reference into the list, so it may only be used before remove() below changes that list.
    const StampSpec& bare = library.custom[0];
    EXPECT_TRUE(bare.lines.isEmpty());
    EXPECT_EQ(bare.color, RED);
    EXPECT_EQ(bare.border, "rounded");
    EXPECT_EQ(bare.style, "classic");
    EXPECT_EQ(bare.category, "Custom");
    // An unknown border is kept as written instead of being replaced on loading; drawing copes
    // with such names.
    EXPECT_EQ(library.custom[2].border, "wavy");
    EXPECT_EQ(library.custom[2].big, 2);

    // A seal whose picture vanished stays listed; reading or drawing it fails.
    for (const int i : {1, 2}) {
        const StampSpec seal = library.custom[i];
        EXPECT_THROW(library.seal_png(seal), StampFileError);
        EXPECT_THROW(library.render(seal), StampFileError);
    }
    // Nothing outside the seals folder is deleted for a record.
    library.remove("cccccccccccc");
    EXPECT_TRUE(QFile::exists(QDir(profile.path()).filePath("outside.png")));
    // Removing writes the file anew from the known fields, and the unknown key is gone with that.
    EXPECT_FALSE(test::read_file(library.library_path()).contains("extra"));
}

TEST(StampLibraryFile, SealsAreStoredAsPng)
{
    if (!test::tool_available("pdftoppm"))
        GTEST_SKIP() << "pdftoppm is not installed";
    QTemporaryDir work;
    const QString pdf = test::write_file(work, "page.pdf", render_image_seal(half_red_png()));
    // At 20 dpi the 144 x 72 point page comes out as 40 x 20 pixels, the width checked again after
    // storing.
    ASSERT_EQ(test::run_tool("pdftoppm", {"-jpeg", "-r", "20", "-singlefile", pdf, work.filePath("shot")}), 0);
    const QByteArray jpeg = test::read_file(work.filePath("shot.jpg"));
    ASSERT_TRUE(jpeg.startsWith("\xff\xd8"));

    StampLibrary library = StampLibrary::load(work.filePath("stamps"));
    const StampSpec seal = library.add_seal("Photo", jpeg);
    const QByteArray stored = library.seal_png(seal);
    // The JPEG is converted on the way in, so what is read back starts with the PNG signature.
    EXPECT_TRUE(stored.startsWith("\x89PNG"));
    EXPECT_EQ(mupdf::decode_picture(stored).width, 40);
    const QByteArray drawn = library.render(seal);
    EXPECT_TRUE(test::near_size(source_size(drawn), QSizeF(144, 72)));

    // Copies of a seal share its picture, which stays while one of them is left.
    const StampSpec twin = library.copy_of(seal);
    library.remove(seal.stamp_id);
    EXPECT_NO_THROW(library.render(twin));
    library.remove(twin.stamp_id);
    EXPECT_FALSE(QFile::exists(work.filePath("stamps/seals/" + seal.image)));
}

TEST(Stamps, SpecDictionary)
{
    // Entry 4 is Company Confidential, with two lines and `big` = 1, so these fields have values
    // other than the usual ones.
    StampSpec spec = BUILTIN_STAMPS[4];
    // -12.25 is exact in binary, so the comparison after the way there and back can ask for
    // equality.
    spec.rotation = -12.25;
    const QJsonObject dict = spec.to_dict();
    EXPECT_EQ(dict.keys().size(), 16);
    EXPECT_EQ(dict.value("lines").toArray().size(), 2);
    EXPECT_EQ(StampSpec::from_dict(dict), spec);
}
