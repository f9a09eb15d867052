/*
 * Takes a PDF session through opening, protecting, saving, signing, copying in memory and repeated
 * full saves, and checks what ends up on disk. The usual path is: build a small PDF in a temporary
 * folder, open it as a session, change the MuPDF document underneath, mark the session modified,
 * save, then read the file again through a new session or an outside tool such as qpdf. Object
 * numbers and file bytes noted before the save are compared with those found after it. Edits made
 * directly on the document need the modified mark set by hand. Cases that need a full disk or a
 * killed writer run in a forked child, which reports by exit code or is judged by its signal.
 */
#include "core/document/session.h"
#include "core/pages/page_structure.h"
#include "core/mupdf/object_slots.h"
#include "pdf_builder.h"
#include "producers.h"
#include "core/base/files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

using namespace vivuruzoriz;
using test::read_file;
using test::write_file;

namespace {

using Enc = mupdf::WriteOptions::Encryption;

// Temporary files that a save has left in the folder. Hidden files are asked for as well, because
// a name starting with a dot would otherwise be missing from the list and an empty result would
// prove nothing.
QStringList leftovers(const QString& folder)
{
    return QDir(folder).entryList({storage::TEMP_PREFIX + QStringLiteral("*")}, QDir::Files | QDir::Hidden);
}

// The pages are built in memory and written through MuPDF with the given options, so the same
// helper yields plain, packed or encrypted input. The document is gone when the path is returned,
// so a session opened on it starts from the file alone.
QString make_pdf(const QTemporaryDir& dir, const QString& name, int pages, const mupdf::WriteOptions& o = {})
{
    const QString path = dir.filePath(name);
    mupdf::Document doc = mupdf::Document::open_bytes(test::numbered_pdf(pages));
    doc.save(path, o);
    return path;
}

// Gives the raw content stream, not extracted text. Tests therefore look for the PDF string
// operand with its parentheses, such as "(Page 3)", or for whole operators such as "BT ET".
QString page_text(mupdf::Document& doc, int page)
{
    QString out;
    const mupdf::Obj contents = doc.page_object(page).get("Contents");
    // /Contents may be one stream or an array of streams that together form the page. The parts
    // are joined in order, with nothing put between them.
    if (contents.is_array()) {
        for (int i = 0; i < contents.len(); ++i)
            out += QString::fromLatin1(contents.at(i).read_stream());
    } else {
        out = QString::fromLatin1(contents.read_stream());
    }
    return out;
}

// A content stream that replaces page `page`'s own, as page edits do: the old stream
// stays behind unreferenced.
int replace_page_content(mupdf::Document& doc, int page, const QByteArray& content)
{
    // The new stream gets an object number of its own, and only the page's reference moves to it.
    // The number is returned so that a test can check that it survives a save.
    const mupdf::Obj ref = doc.add_stream(content, doc.new_dict());
    doc.page_object(page).put("Contents", ref);
    return ref.num();
}

// Only exit code 0 passes, so a file that qpdf merely warns about fails too. The failure is
// recorded here with qpdf's output, and the caller's own check then adds which call it was.
// Callers make sure first that qpdf is installed.
bool qpdf_check(const QString& path, const QString& password = {})
{
    QStringList args{"--check"};
    // An empty password means that the option is left out altogether, which is how files that open
    // without one are checked.
    if (!password.isEmpty())
        args << "--password=" + password;
    QByteArray out;
    const int rc = test::run_tool("qpdf", args << path, &out);
    if (rc != 0)
        ADD_FAILURE() << out.toStdString();
    return rc == 0;
}

// Returns what qpdf prints, whatever its exit code was. Callers search it for whole phrases such
// as "modify forms: allowed", so a failed run shows up as a missing phrase.
QString qpdf_encryption(const QString& path, const QString& password = {})
{
    QStringList args{"--show-encryption"};
    if (!password.isEmpty())
        args << "--password=" + password;
    QByteArray out;
    test::run_tool("qpdf", args << path, &out);
    return QString::fromUtf8(out);
}

// A file signed by MuPDF's own tool with a certificate made for this run.
QString make_signed_pdf(const QTemporaryDir& dir)
{
    const QByteArray content = "BT /F1 24 Tf 72 720 Td (Signed) Tj ET";
    // Object 4 is a signature field without a value (/V), so this file has a place for a signature
    // but is not signed. It stays in the folder as unsigned.pdf, and a test later uses it as the
    // counterexample.
    const QByteArray unsigned_pdf = test::pdf_from_objects({
        "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R] /SigFlags 3 >> >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [4 0 R] /Contents 5 0 R >>",
        "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Signature1) /Rect [0 0 0 0] /F 132 /P 3 0 R >>",
        "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream",
    });
    const QString in = write_file(dir, "unsigned.pdf", unsigned_pdf);
    const QString key = dir.filePath("key.pem"), cert = dir.filePath("cert.pem"), pfx = dir.filePath("id.pfx");
    // First a self-signed certificate with its key, then both packed into one PKCS#12 file, the
    // form handed to mutool below. The key is written without a passphrase so that the second
    // command has nothing to ask for. Any failure returns an empty path, which callers check
    // before going on.
    if (test::run_tool("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                                   "-subj", "/CN=Test Signer", "-days", "2"}) != 0 ||
        test::run_tool("openssl", {"pkcs12", "-export", "-inkey", key, "-in", cert, "-out", pfx, "-passout",
                                   "pass:secret"}) != 0)
        return {};
    const QString out = dir.filePath("signed.pdf");
    QByteArray log;
    // The last argument, 4, is the object number of the signature field above. Reordering the
    // objects of the unsigned file would make it point at something else.
    if (test::run_tool(test::mutool_path(), {"sign", "-s", pfx, "-P", "secret", "-o", out, in, "4"}, &log) != 0)
        return {};
    QFile::remove(key);  // no private key outlives the fixture
    QFile::remove(pfx);
    return out;
}

}  // namespace

// --- Opening ---

TEST(DocumentOpen, BadInputGivesTheExactMessage)
{
    QTemporaryDir dir;
    const QString missing = dir.filePath("missing.pdf");
    // A well-formed picture is told apart from the 300 letters below: here the message says
    // plainly that it is not a PDF, while for the letters it leaves open whether the file is no
    // PDF or a badly damaged one.
    const QString image = write_file(dir, "picture.pbm", "P1\n2 2\n0 1\n1 0\n");
    const QString junk = write_file(dir, "junk.pdf", QByteArray(300, 'x'));
    // Sound in structure but with an empty page tree, so the refusal has to come from the page
    // count and not from a parse error.
    const QString empty = write_file(dir, "empty.pdf",
                                     test::pdf_from_objects({"<< /Type /Catalog /Pages 2 0 R >>",
                                                             "<< /Type /Pages /Kids [] /Count 0 >>"}));
    // Twelve bytes hold little more than the PDF header. How much of such a file can be made sense
    // of is left open, so only the start of the message, the file name, is checked for it.
    const QString truncated = write_file(dir, "cut.pdf", test::numbered_pdf(3).left(12));

    struct Case {
        QString path;
        QString message;  // empty: checked by prefix below
        QString prefix;
    };
    const QList<Case> cases{
        {missing, missing + " does not exist.", {}},
        {image, "picture.pbm is not a PDF file.", {}},
        {junk, "junk.pdf could not be opened: it isn't a PDF, or it is too damaged to read.", {}},
        {empty, "empty.pdf has no pages.", {}},
        {truncated, {}, "cut.pdf "},
    };
    for (const Case& c : cases) {
        try {
            PdfSession::open(c.path);
            ADD_FAILURE() << c.path.toStdString() << " opened";
        } catch (const PdfError& e) {
            if (!c.message.isEmpty())
                EXPECT_EQ(e.message(), c.message);
            else
                EXPECT_TRUE(e.message().startsWith(c.prefix)) << e.message().toStdString();
        }
    }
    // The type matters as well as the text: callers can tell "not a PDF" from other errors, and
    // opening from bytes in memory reports it in the same way as opening from a path.
    EXPECT_THROW(PdfSession::open(image), NotAPdf);
    EXPECT_THROW(open_pdf_bytes("not a pdf", "bytes.pdf"), NotAPdf);
}

TEST(DocumentOpen, PasswordsAndPermissionsOnly)
{
    QTemporaryDir dir;
    const QString locked = make_pdf(dir, "locked.pdf", 2,
                                    {.encryption = Enc::Aes256, .owner_password = "owner", .user_password = "user",
                                     .permissions = Protection{}.permissions()});
    // A missing password and a wrong one raise different types, which lets a caller ask for the
    // first time or ask again. An exception of another type is not caught here and fails the test.
    try {
        PdfSession::open(locked);
        ADD_FAILURE();
    } catch (const PasswordRequired& e) {
        EXPECT_EQ(e.message(), "locked.pdf is password protected.");
    }
    try {
        PdfSession::open(locked, QString("nope"));
        ADD_FAILURE();
    } catch (const WrongPassword& e) {
        EXPECT_EQ(e.message(), "The password is incorrect.");
    }
    // Either password opens the file, and the session counts it as encrypted whichever was used.
    for (const QString pw : {"user", "owner"}) {
        auto s = PdfSession::open(locked, pw);
        EXPECT_EQ(s->page_count(), 2);
        EXPECT_TRUE(s->is_encrypted());
        EXPECT_TRUE(s->is_protected());
    }

    // With only a permissions password the file opens without asking. So is_encrypted() is false
    // here although the file on disk is encrypted, while is_protected() is true.
    Protection restricted{.permissions_password = "boss", .allow_print = false, .allow_copy = false};
    const QString perms = make_pdf(dir, "perms.pdf", 1, restricted.save_args());
    auto s = PdfSession::open(perms);
    EXPECT_FALSE(s->is_encrypted());
    EXPECT_TRUE(s->is_protected());
    // The second value says whether the protection is known in full. The file reveals which
    // actions are forbidden but not the permissions password, so it is false, and the value
    // compared below has both passwords empty.
    const auto [known, complete] = s->known_protection();
    EXPECT_FALSE(complete);
    ASSERT_TRUE(known && std::holds_alternative<Protection>(*known));
    const Protection p = std::get<Protection>(*known);
    EXPECT_EQ(p, (Protection{.allow_print = false, .allow_copy = false}));
    EXPECT_EQ(s->page_size(0), QSizeF(612, 792));

    auto plain = PdfSession::open(make_pdf(dir, "plain.pdf", 1));
    EXPECT_FALSE(plain->is_protected());
    // No protection at all is complete knowledge: the first value is empty and the second is true.
    EXPECT_EQ(plain->known_protection(), (std::pair<std::optional<AnyProtection>, bool>{std::nullopt, true}));
}

// --- Protection values ---

TEST(Protection, PermissionBitsValidationAndSaveArgs)
{
    // Bits 2 to 5 and 8 to 11 are set, the eight permission bits that the PDF standard defines,
    // which comes to 0xF3C or 3900. Everything is allowed unless it is switched off.
    EXPECT_EQ(Protection{}.permissions(), 0b1111'0011'1100);
    const Protection nothing{.open_password = "a", .allow_print = false, .allow_copy = false, .allow_edit = false,
                             .allow_comments = false, .allow_forms = false};
    EXPECT_EQ(nothing.permissions(), 1 << 9);  // accessibility stays
    const Protection only_forms{.open_password = "a", .allow_print = false, .allow_copy = false,
                                .allow_edit = false, .allow_comments = false};
    // The flags hold no password, so it is passed beside them. The round trip has to bring back
    // the same set of switches, here with forms alone still allowed.
    EXPECT_EQ(Protection::from_permission_flags(only_forms.permissions(), "a"), only_forms);
    // In -1 every bit is set, also those that mean nothing here. The extra ones must be ignored,
    // leaving the default in which everything is allowed.
    EXPECT_EQ(Protection::from_permission_flags(-1), Protection{});

    try {
        Protection{}.validate();
        ADD_FAILURE();
    } catch (const PdfError& e) {
        EXPECT_EQ(e.message(), "Enter an open password, a permissions password, or both.");
    }
    // A single open password is written as both owner and user password. When both are given, the
    // permissions password becomes the owner's and the open password the user's, as the next block
    // checks.
    const auto open_only = Protection{.open_password = "o"}.save_args();
    EXPECT_EQ(open_only.owner_password, "o");
    EXPECT_EQ(open_only.user_password, "o");
    const auto both = Protection{.open_password = "o", .permissions_password = "p"}.save_args();
    EXPECT_EQ(both.owner_password, "p");
    EXPECT_EQ(both.user_password, "o");
    EXPECT_EQ(both.encryption, Enc::Aes256);
}

// --- Saving ---

TEST(DocumentSave, ProtectionIsAppliedExactlyAndRemoved)
{
    if (!test::tool_available("qpdf"))
        GTEST_SKIP() << "qpdf is not installed";
    QTemporaryDir dir;
    struct Case {
        Protection protection;
        QStringList lines;
    };
    // One switch can govern several lines of qpdf's report. In the first case allow_print turns
    // off both print resolutions, while allow_comments blocks annotations and leaves forms
    // allowed. In the second case allow_edit blocks both "modify other" and document assembly.
    const QList<Case> cases{
        {{.open_password = "open", .allow_print = false, .allow_comments = false},
         {"print low resolution: not allowed", "print high resolution: not allowed",
          "modify annotations: not allowed", "extract for any purpose: allowed", "modify forms: allowed",
          "modify other: allowed", "modify document assembly: allowed", "extract for accessibility: allowed"}},
        {{.permissions_password = "boss", .allow_copy = false, .allow_edit = false, .allow_forms = false},
         {"print high resolution: allowed", "extract for any purpose: not allowed", "modify other: not allowed",
          "modify document assembly: not allowed", "modify forms: not allowed", "modify annotations: allowed"}},
    };
    for (const Case& c : cases) {
        auto s = PdfSession::open(make_pdf(dir, "doc.pdf", 2));
        s->set_protection(c.protection);
        EXPECT_TRUE(s->is_modified());
        // The chosen protection is reported at once, although nothing has been written yet. The
        // save below then turns it from pending into the state of the file.
        EXPECT_EQ(s->known_protection().first, std::optional<AnyProtection>(c.protection));
        s->save();
        // The second case has no open password. The session must then hold no password at all,
        // rather than an empty one, and qpdf is called without the option.
        const QString pw = c.protection.open_password;
        EXPECT_EQ(s->password(), pw.isEmpty() ? std::nullopt : std::optional<QString>(pw));
        EXPECT_TRUE(std::holds_alternative<std::monostate>(s->pending_protection()));
        EXPECT_TRUE(s->is_protected());
        const QString shown = qpdf_encryption(s->path(), pw);
        // Revision 6 of the standard security handler with AESv3 is AES-256 encryption as PDF 2.0
        // defines it.
        EXPECT_TRUE(shown.contains("R = 6")) << shown.toStdString();
        EXPECT_TRUE(shown.contains("file encryption method: AESv3"));
        for (const QString& line : c.lines)
            EXPECT_TRUE(shown.contains(line)) << line.toStdString() << "\n" << shown.toStdString();
        EXPECT_TRUE(qpdf_check(s->path(), pw));

        // Kept by a plain save, then removed.
        s->mark_modified();
        // Nothing is pending any more at this point, so this save has to carry the existing
        // encryption over by itself.
        s->save();
        EXPECT_TRUE(qpdf_encryption(s->path(), pw).contains("R = 6"));
        s->set_protection(REMOVE_PROTECTION);
        // Removal that is still pending already reads as "no protection, fully known", before the
        // file itself has changed.
        EXPECT_EQ(s->known_protection(), (std::pair<std::optional<AnyProtection>, bool>{std::nullopt, true}));
        s->save();
        EXPECT_FALSE(s->password());
        EXPECT_FALSE(s->is_protected());
        EXPECT_TRUE(qpdf_encryption(s->path()).contains("File is not encrypted"));
        EXPECT_NO_THROW(PdfSession::open(s->path()));
    }
    // A protection with neither password is refused when it is set, not only when the file would
    // be saved.
    EXPECT_THROW(PdfSession::open(make_pdf(dir, "x.pdf", 1))->set_protection(Protection{}), PdfError);
}

TEST(DocumentSave, SaveAsMovesTheSessionAndResolvesLinks)
{
    QTemporaryDir dir;
    auto s = PdfSession::open(make_pdf(dir, "a.pdf", 1));
    // Kept to show that Save As writes the two-page result to b.pdf alone and leaves a.pdf byte
    // for byte as it was.
    const QByteArray before = read_file(s->path());
    s->doc().insert_page(-1, QRectF(0, 0, 200, 300), 0, s->doc().new_dict(), "");
    s->mark_modified();
    s->save_as(dir.filePath("b.pdf"));
    // Compared in canonical form, because the temporary folder may itself be reached through a
    // link.
    EXPECT_EQ(s->path(), QFileInfo(dir.filePath("b.pdf")).canonicalFilePath());
    EXPECT_FALSE(s->is_modified());
    EXPECT_EQ(s->page_count(), 2);
    EXPECT_EQ(read_file(dir.filePath("a.pdf")), before);
    EXPECT_EQ(PdfSession::open(dir.filePath("b.pdf"))->page_count(), 2);

    // Save As to a link of its own file is a save of that file.
    ASSERT_TRUE(QFile::link(dir.filePath("b.pdf"), dir.filePath("link.pdf")));
    s->mark_modified();
    // The link has to be resolved before writing. A new file renamed over link.pdf would replace
    // the link with a separate copy and leave b.pdf out of date.
    s->save_as(dir.filePath("link.pdf"));
    EXPECT_EQ(s->path(), QFileInfo(dir.filePath("b.pdf")).canonicalFilePath());
    EXPECT_TRUE(QFileInfo(dir.filePath("link.pdf")).isSymLink());
    EXPECT_TRUE(leftovers(dir.path()).isEmpty());
    if (test::tool_available("qpdf")) {
        EXPECT_TRUE(qpdf_check(s->path()));
    }
}

// A failed final move must not cost the unsaved document.
TEST(DocumentSave, FailedMoveKeepsTheDocumentInMemory)
{
    QTemporaryDir dir;
    const QString path = make_pdf(dir, "doc.pdf", 1);
    auto s = PdfSession::open(path);
    s->doc().insert_page(-1, QRectF(0, 0, 200, 300), 0, s->doc().new_dict(), "");
    s->mark_modified();
    s->set_protection(Protection{.open_password = "pw"});

    // The file's place is taken by a folder that cannot be replaced, and the user chose to
    // write over it all the same.
    ASSERT_TRUE(QFile::rename(path, dir.filePath("aside.pdf")));
    // A folder with something in it cannot be replaced by renaming a file over it, so the save
    // gets as far as its last step and fails there.
    ASSERT_TRUE(QDir().mkpath(path + "/inside"));
    // The file is gone from its place, which counts as a change by another program. Without this
    // permission the save would stop at that question and never try the move.
    s->overwrite_changed_file(*s->change_on_disk());
    EXPECT_THROW(s->save(), PdfError);
    EXPECT_TRUE(s->is_modified());
    EXPECT_EQ(s->page_count(), 2);
    // The protection is still pending and the session has no password yet, since neither has
    // reached the disk. If either had moved on before the rename succeeded, the retry below would
    // write the file without the password.
    EXPECT_TRUE(std::holds_alternative<Protection>(s->pending_protection()));
    EXPECT_FALSE(s->password());
    EXPECT_TRUE(leftovers(dir.path()).isEmpty());

    // Once the place is free the same session saves everything, protection included.
    ASSERT_TRUE(QDir(path).removeRecursively());
    // The permission covers only the state it was given for. The folder has since been removed, so
    // the state is taken anew.
    s->overwrite_changed_file(*s->change_on_disk());
    s->save();
    EXPECT_THROW(PdfSession::open(path), PasswordRequired);
    EXPECT_EQ(PdfSession::open(path, QString("pw"))->page_count(), 2);
}

// A full disk, in a child process: a file size limit, and a small file system of its own
// where the process may mount one. The message says what happened; nothing is lost.
TEST(DocumentSave, WriteFailureOnAFullDiskSaysSoAndLeavesFileAndSessionUnchanged)
{
    // The exit code is how the child reports, since a failed check in a forked process would not
    // reach the parent's test result. Each code names one way of going wrong, and NO_MOUNT stands
    // for "could not be tried here".
    enum Exit { OK = 0, SAVED = 10, SESSION_CHANGED = 11, THREW_OTHER = 12, WRONG_MESSAGE = 13, NO_MOUNT = 77 };
    for (const bool tmpfs : {false, true}) {
        SCOPED_TRACE(tmpfs ? "small file system" : "file size limit");
        QTemporaryDir dir;
        const QString mount_point = dir.filePath("small");
        ASSERT_TRUE(QDir().mkpath(mount_point));
        const QString path = make_pdf(dir, "doc.pdf", 30);
        const QByteArray before = read_file(path);
        const QString report = dir.filePath("message.txt");
        // The size limit and the mount must not touch the test process itself, hence the child. It
        // leaves through _exit, which runs no destructors: otherwise its copy of the QTemporaryDir
        // would delete the folder that the parent still uses.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            int code = OK;
            QString target = path;
            if (tmpfs) {
                const QByteArray where = QFile::encodeName(mount_point);
                // A mount namespace of its own, with propagation switched off, keeps the small
                // file system invisible to the rest of the machine. This normally needs
                // privileges, so a refusal counts as not tried rather than as a failure.
                if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                    ::mount("tmpfs", where.constData(), "tmpfs", 0, "size=128k") != 0)
                    ::_exit(NO_MOUNT);
                target = mount_point + "/doc.pdf";
                if (!QFile::copy(path, target))
                    ::_exit(NO_MOUNT);
            }
            try {
                auto s = PdfSession::open(target);
                // Random letters in a comment: the compressed page still outgrows the room.
                QByteArray noise = "%";
                // A random choice among 26 letters carries about 4.7 bits, so 400,000 of them
                // cannot shrink much below 235,000 bytes. That is more than the 131,072 bytes of
                // the small file system and far above the 4,096 byte limit. The leading % makes it
                // all one comment, which the newline before BT ends.
                for (int i = 0; i < 400000; ++i)
                    noise += char('A' + (::rand() % 26));
                replace_page_content(s->doc(), 0, noise + "\nBT ET");
                s->mark_modified();
                if (!tmpfs) {
                    // Exceeding the file size limit raises SIGXFSZ, which would end the process.
                    // With the signal ignored, the write returns an error instead and the save can
                    // report it.
                    std::signal(SIGXFSZ, SIG_IGN);
                    const rlimit limit{4096, 4096};
                    ::setrlimit(RLIMIT_FSIZE, &limit);
                }
                // Read just before the save, from the file the session works on, which in the
                // second round lies on the small file system.
                const QByteArray kept = read_file(target);
                try {
                    s->save();
                    code = SAVED;
                } catch (const PdfError& e) {
                    // Three things must outlast the failure: the modified mark, the changed page
                    // in memory and the bytes on disk. The message is looked at only once these
                    // hold, and it must not blame a lack of memory for a full disk.
                    if (!s->is_modified() || !page_text(s->doc(), 0).endsWith("BT ET") || read_file(target) != kept)
                        code = SESSION_CHANGED;
                    else if (!e.message().contains("The disk is full.") || e.message().contains("memory"))
                        code = WRONG_MESSAGE;
                    if (!tmpfs) {
                        const rlimit open{RLIM_INFINITY, RLIM_INFINITY};
                        ::setrlimit(RLIMIT_FSIZE, &open);
                    }
                    QFile f(report);
                    if (f.open(QIODevice::WriteOnly))
                        f.write(e.message().toUtf8());
                }
            } catch (...) {
                // An exception that escaped would unwind into the test framework's copy in the
                // child, which would then go on running tests. Everything is turned into an exit
                // code here.
                code = THREW_OTHER;
            }
            ::_exit(code);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        // Only the mounted round is passed over. The round with the size limit comes first and
        // needs no privileges.
        if (WEXITSTATUS(status) == NO_MOUNT) {
            std::printf("No small file system could be mounted here: only the file size limit was tried.\n");
            continue;
        }
        EXPECT_EQ(WEXITSTATUS(status), OK) << read_file(report).toStdString();
        EXPECT_EQ(read_file(path), before);
        EXPECT_TRUE(leftovers(dir.path()).isEmpty());
    }
}

TEST(DocumentSave, KilledSaveNeverDamagesTheOriginal)
{
    QTemporaryDir dir;
    // With 1,500 pages a save takes long enough for the parent to catch it in the middle of
    // writing.
    const QString path = make_pdf(dir, "big.pdf", 1500);
    const QByteArray before = read_file(path);
    const auto kill_while_writing = [&](int delay_ms) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            try {
                auto s = PdfSession::open(path);
                // The child saves without end, so it normally dies by the signal. If a save
                // throws, it leaves with code 1, and the WIFSIGNALED check below reports that.
                for (;;) {
                    s->mark_modified();
                    s->save();
                }
            } catch (...) {
            }
            ::_exit(1);
        }
        // Kill it once the temporary file is being written.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        bool writing = false;
        // Polls about every 200 microseconds until a temporary file holds some bytes, and gives up
        // after 20 seconds. The delay that follows moves the kill to different stages of the
        // write.
        while (!writing && std::chrono::steady_clock::now() < deadline) {
            for (const QString& f : leftovers(dir.path()))
                writing = writing || QFileInfo(dir.filePath(f)).size() > 0;
            if (!writing)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(writing);
        EXPECT_TRUE(WIFSIGNALED(status));
        const QByteArray now = read_file(path);
        if (now != before) {  // a save that finished first must have left a whole file
            EXPECT_EQ(PdfSession::open(path)->page_count(), 1500);
            if (test::tool_available("qpdf")) {
                EXPECT_TRUE(qpdf_check(path));
            }
        }
        // What a killed writer leaves is private to its owner until something sweeps it.
        for (const QString& f : leftovers(dir.path())) {
            // Only the owner may read or write the temporary file. Any wider mode would leave a
            // copy of the document open to other users for as long as the leftover lies there.
            struct stat st {};
            ASSERT_EQ(::stat(QFile::encodeName(dir.filePath(f)).constData(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0600u) << f.toStdString();
        }
    };
    // No delay strikes just after the first bytes, while the longer ones reach later parts of the
    // write or a following save.
    for (int delay_ms : {0, 3, 15})
        kill_while_writing(delay_ms);
    // On a busy machine every kill may land just after a rename; kill again until a writer
    // is caught mid-file.
    for (int tries = 0; tries < 30 && leftovers(dir.path()).isEmpty(); ++tries)
        kill_while_writing(0);
    // The next save into the folder sweeps what the killed writers left.
    EXPECT_FALSE(leftovers(dir.path()).isEmpty());
    auto s = PdfSession::open(path);
    EXPECT_EQ(s->page_count(), 1500);
    s->mark_modified();
    s->save();
    EXPECT_EQ(leftovers(dir.path()), QStringList());
}

// Undo steps name objects by number: a full save must keep those numbers meaning the same.
TEST(DocumentSave, SaveUndoSaveKeepsObjectNumbers)
{
    QTemporaryDir dir;
    auto s = PdfSession::open(make_pdf(dir, "doc.pdf", 3));
    // Snapshot of page 0 and 2 as an undo step takes it: content numbers and their data.
    const int old0 = s->doc().page_object(0).get("Contents").num();
    // The number alone is not enough for an undo step: the save below drops the stream, so its
    // data has to be kept here to be written back.
    const QByteArray data0 = s->doc().page_object(0).get("Contents").read_stream();
    const int page2 = s->doc().page_object(2).get("Contents").num();

    const int new0 = replace_page_content(s->doc(), 0, "BT /F1 24 Tf 72 720 Td (Changed) Tj ET");
    s->mark_modified();
    s->save();  // the old stream of page 0 is no longer used and is dropped

    EXPECT_EQ(s->doc().page_object(0).get("Contents").num(), new0);
    EXPECT_EQ(s->doc().page_object(2).get("Contents").num(), page2);
    EXPECT_TRUE(page_text(s->doc(), 2).contains("(Page 3)"));
    // The dropped number is free and not handed to another object. If the save renumbered or
    // refilled it, undo would write over something unrelated.
    EXPECT_TRUE(mupdf::is_free_object(s->doc(), old0));

    // Undo: the step writes its stream back under its own number.
    mupdf::revive_object(s->doc(), old0);
    // The number has to be revived first, as it was freed by the save. Only then can the old data
    // be stored under it and the page point to it again.
    s->doc().update_stream(s->doc().object(old0), data0);
    s->doc().page_object(0).put("Contents", s->doc().object(old0));
    s->mark_modified();
    // Objects made meanwhile never take a freed number.
    EXPECT_GT(s->doc().add_object(s->doc().new_dict()).num(), old0);
    s->save();

    auto again = PdfSession::open(s->path());
    EXPECT_TRUE(page_text(again->doc(), 0).contains("(Page 1)"));
    EXPECT_FALSE(page_text(again->doc(), 0).contains("Changed"));
    EXPECT_TRUE(page_text(again->doc(), 2).contains("(Page 3)"));
    EXPECT_EQ(again->doc().page_object(0).get("Contents").num(), old0);
    // The counter stays at 0 through both saves, which says that object numbers noted earlier
    // still hold. Adopting another file raises it, as a later test shows.
    EXPECT_EQ(s->object_numbering(), 0);
    if (test::tool_available("qpdf")) {
        EXPECT_TRUE(qpdf_check(s->path()));
    }
}

// --- Signed files ---

TEST(DocumentSigned, IncrementalUpdateKeepsTheOriginalAsPrefix)
{
    if (!test::tool_available("openssl"))
        GTEST_SKIP() << "openssl is not installed";
    QTemporaryDir dir;
    const QString signed_path = make_signed_pdf(dir);
    ASSERT_FALSE(signed_path.isEmpty());
    const QByteArray original = read_file(signed_path);

    // A signature field without a value does not count as a signature, so such a file may be
    // rewritten like any other.
    auto empty_field = PdfSession::open(dir.filePath("unsigned.pdf"));
    EXPECT_FALSE(empty_field->has_digital_signatures());

    auto s = PdfSession::open(signed_path);
    ASSERT_TRUE(s->has_digital_signatures());

    // Save As of an unchanged signed file is a byte copy that the session moves to.
    s->save_as(dir.filePath("copy.pdf"));
    // Nothing has changed, so the copy needs no rewriting. An equal byte sequence is what keeps
    // the signature valid in it.
    EXPECT_EQ(read_file(dir.filePath("copy.pdf")), original);
    EXPECT_TRUE(s->path().endsWith("/copy.pdf"));

    // A small change to the catalog is enough to call for an update, and it is easy to find again
    // when the file is read back.
    s->doc().catalog().put_text("Lang", "en");
    s->mark_modified();
    try {
        s->save_as(dir.filePath("other.pdf"));
        ADD_FAILURE();
    } catch (const SignaturesWouldBreak& e) {
        EXPECT_EQ(e.message(), "Saving a changed copy rewrites the file and invalidates its digital signatures. "
                               "Use Save to keep them.");
    }
    s->save();
    // The session has moved to copy.pdf, so the update lands there and signed.pdf is left alone. A
    // signature covers fixed byte ranges, so it stays valid only while the signed bytes remain the
    // start of the file.
    const QByteArray saved = read_file(s->path());
    EXPECT_GT(saved.size(), original.size());
    EXPECT_TRUE(saved.startsWith(original));
    EXPECT_FALSE(s->is_modified());
    EXPECT_TRUE(s->has_digital_signatures());
    EXPECT_TRUE(leftovers(dir.path()).isEmpty());

    // A second update builds on the first.
    s->doc().catalog().put_text("Lang", "de");
    s->mark_modified();
    s->save();
    const QByteArray twice = read_file(s->path());
    // Compared with the first update's result and not just with the signed file, so that the
    // earlier update cannot be dropped or rewritten.
    EXPECT_TRUE(twice.startsWith(saved));
    EXPECT_EQ(PdfSession::open(s->path())->doc().catalog().get("Lang").text(), "de");
    if (test::tool_available("qpdf")) {
        EXPECT_TRUE(qpdf_check(s->path()));
    }
    QByteArray verify;
    // Only a digest failure is looked for, which would mean that signed bytes have changed. The
    // certificate was made by the test itself, so the rest of the verdict, such as who vouches for
    // the signer, says nothing here.
    test::run_tool(test::mutool_path(), {"sign", "-v", s->path()}, &verify);
    EXPECT_FALSE(verify.contains("digest failure")) << verify.toStdString();

    // Protection changes rewrite the file: refused unless loss is allowed.
    s->set_protection(Protection{.open_password = "x"});
    try {
        s->save();
        ADD_FAILURE();
    } catch (const SignaturesWouldBreak& e) {
        EXPECT_EQ(e.message(),
                  "Changing the password protection rewrites the file, which invalidates its digital signatures.");
    }
    EXPECT_EQ(read_file(s->path()), twice);
    // Passing true accepts the loss of the signatures, and the same save that was refused above
    // then rewrites the file with the new password.
    s->save(true);
    EXPECT_EQ(PdfSession::open(s->path(), QString("x"))->page_count(), 1);
}

// A document restored from a snapshot no longer reads the signed file's bytes, so an
// update appended to that file would not fit it: it counts as not saveable incrementally.
TEST(DocumentSigned, RestoredSnapshotIsNotAppendedToTheSignedFile)
{
    if (!test::tool_available("openssl"))
        GTEST_SKIP() << "openssl is not installed";
    QTemporaryDir dir;
    const QString signed_path = make_signed_pdf(dir);
    ASSERT_FALSE(signed_path.isEmpty());
    const QByteArray original = read_file(signed_path);
    auto s = PdfSession::open(signed_path);
    // The content is the same before and after, yet the document now reads from the snapshot's
    // bytes. Offsets in an update would refer to those and not to the signed file on disk.
    s->restore_snapshot(s->snapshot());
    EXPECT_TRUE(s->is_modified());
    try {
        s->save();
        ADD_FAILURE();
    } catch (const SignaturesWouldBreak& e) {
        EXPECT_EQ(e.message(), "This file can't be saved incrementally, so saving would invalidate its digital "
                               "signatures.");
    }
    EXPECT_EQ(read_file(signed_path), original);
    s->save(true);
    // A signature field may still be found after the forced save, but not together with the
    // untouched signed bytes at the start: that pair would mean the save had appended after all.
    EXPECT_FALSE(s->has_digital_signatures() && read_file(signed_path).startsWith(original));
}

// When the file can't be read again after an update was appended to it, MuPDF still counts
// that update as written: the next save must write everything, or the first change is lost.
TEST(DocumentSigned, AFailedReadAfterAnUpdateMakesTheNextSaveKeepEveryChange)
{
    if (!test::tool_available("openssl"))
        GTEST_SKIP() << "openssl is not installed";
    QTemporaryDir dir;
    const QString signed_path = make_signed_pdf(dir);
    ASSERT_FALSE(signed_path.isEmpty());
    auto s = PdfSession::open(signed_path);
    ASSERT_TRUE(s->has_digital_signatures());
    // The flag lets the hook do its damage once. std::exchange returns true on the first call and
    // false afterwards, so the final save can read its own file again.
    bool spoil = true;
    // Another program writes over the file just after the move.
    s->set_before_reopen([&] {
        if (std::exchange(spoil, false))
            write_file(dir, "signed.pdf", "not a PDF any more");
    });
    s->doc().catalog().put_text("Lang", "en");
    s->mark_modified();
    EXPECT_THROW(s->save(), PdfError);

    // A second, separate change. A save that wrote only what is new since the last update would
    // contain this one and lose /Lang.
    s->doc().catalog().put_name("PageLayout", "TwoColumnLeft");
    s->mark_modified();
    // The other program's file is written over only on purpose.
    EXPECT_THROW(s->save(), FileChangedOnDisk);
    // This answers just the question of the changed file. The save then gets as far as the
    // signatures and is refused for that reason instead.
    s->overwrite_changed_file(*s->change_on_disk());
    try {
        s->save();
        ADD_FAILURE() << "appended to a file the document no longer reads";
    } catch (const SignaturesWouldBreak& e) {
        EXPECT_EQ(e.message(), "This file can't be saved incrementally, so saving would invalidate its digital "
                               "signatures.");
    }
    s->save(true);
    EXPECT_FALSE(s->is_modified());
    if (test::tool_available("qpdf")) {
        EXPECT_TRUE(qpdf_check(signed_path));
        QByteArray dump;
        // The QDF form without object streams writes dictionaries as plain text, so both entries
        // can be searched for directly.
        ASSERT_EQ(test::run_tool("qpdf", {"--qdf", "--object-streams=disable", signed_path, "-"}, &dump), 0);
        EXPECT_TRUE(dump.contains("/Lang (en)")) << "the first change is lost";
        EXPECT_TRUE(dump.contains("/PageLayout /TwoColumnLeft")) << "the second change is lost";
    } else {
        const mupdf::Obj catalog = PdfSession::open(signed_path)->doc().catalog();
        EXPECT_EQ(catalog.get("Lang").text(), "en") << "the first change is lost";
        EXPECT_TRUE(catalog.get("PageLayout").is_name("TwoColumnLeft")) << "the second change is lost";
    }
}

// --- Copies in memory, adopting, protecting new files ---

TEST(DocumentCopies, SnapshotsKeepEncryptionAndRestoreSafely)
{
    QTemporaryDir dir;
    const QString path = make_pdf(dir, "locked.pdf", 2,
                                  Protection{.open_password = "pw"}.save_args());
    auto s = PdfSession::open(path, QString("pw"));
    const QByteArray snap = s->snapshot();
    // The copy in memory is as well protected as the file, so one stored or passed on does not
    // expose the content. open_snapshot() succeeds on the same bytes because the session has the
    // password.
    EXPECT_THROW(open_pdf_bytes(snap, "x.pdf"), PasswordRequired);
    EXPECT_EQ(s->open_snapshot(snap).page_count(), 2);
    EXPECT_THROW(open_pdf_bytes(s->recovery_bytes(), "x.pdf"), PasswordRequired);

    s->doc().insert_page(-1, QRectF(0, 0, 100, 100), 0, s->doc().new_dict(), "");
    EXPECT_EQ(s->page_count(), 3);
    // The new bytes have to open before the current document is let go. The page count of 3 below
    // shows that the inserted page is still there after the failure.
    EXPECT_THROW(s->restore_snapshot("garbage"), NotAPdf);
    EXPECT_EQ(s->page_count(), 3);
    s->restore_snapshot(snap);
    EXPECT_EQ(s->page_count(), 2);
    EXPECT_TRUE(s->is_modified());
    // The restored document has to be written with the encryption it had: the check below opens
    // the file with the old password.
    s->save();
    EXPECT_EQ(PdfSession::open(path, QString("pw"))->page_count(), 2);
}

TEST(DocumentCopies, AdoptFileReplacesTheDocument)
{
    QTemporaryDir dir;
    auto s = PdfSession::open(make_pdf(dir, "doc.pdf", 1));
    s->set_protection(Protection{.open_password = "a"});
    const QString made = make_pdf(dir, ".~vivuruzoriz-made.pdf", 4, Protection{.open_password = "new"}.save_args());
    // The made file takes the place of the session's document, and its password replaces the
    // session's. The protection that was pending belonged to the old content, so it is dropped and
    // not applied to the new one.
    s->adopt_file(made, QString("new"));
    EXPECT_EQ(s->page_count(), 4);
    EXPECT_EQ(s->password(), QString("new"));
    EXPECT_TRUE(std::holds_alternative<std::monostate>(s->pending_protection()));
    EXPECT_FALSE(s->is_modified());
    // Numbers in the adopted file have nothing to do with those of the document before it. The
    // counter goes from 0 to 1, so anything that noted object numbers can tell that they no longer
    // hold.
    EXPECT_EQ(s->object_numbering(), 1);
    EXPECT_FALSE(QFile::exists(made));

    // A file that cannot be opened leaves the session with the four pages it had.
    EXPECT_THROW(s->adopt_file(dir.filePath("gone.pdf"), std::nullopt), PdfError);
    EXPECT_EQ(s->page_count(), 4);
}

TEST(DocumentCopies, ProtectPdfFile)
{
    QTemporaryDir dir;
    const QString plain = make_pdf(dir, "plain.pdf", 1);
    EXPECT_THROW(protect_pdf_file(plain, Protection{}), PdfError);
    EXPECT_FALSE(PdfSession::open(plain)->is_protected());

    protect_pdf_file(plain, Protection{.open_password = "o", .allow_copy = false});
    EXPECT_THROW(PdfSession::open(plain), PasswordRequired);
    // Bit 4, value 16, is the permission to copy text and pictures. It reads as forbidden even
    // though the one password given is also the owner's.
    EXPECT_FALSE(PdfSession::open(plain, QString("o"))->doc().permissions() & (1 << 4));
    // Kept to show that the refused second protection changes nothing: neither the password nor a
    // single byte of the file.
    const QByteArray locked = read_file(plain);
    try {
        protect_pdf_file(plain, Protection{.open_password = "again"});
        ADD_FAILURE();
    } catch (const PdfError& e) {
        EXPECT_EQ(e.message(), "plain.pdf is already password protected.");
    }
    EXPECT_EQ(read_file(plain), locked);
    EXPECT_TRUE(leftovers(dir.path()).isEmpty());
    if (test::tool_available("qpdf")) {
        EXPECT_TRUE(qpdf_encryption(plain, "o").contains("extract for any purpose: not allowed"));
    }
}

// A file with object streams keeps about its size through a full save (without them it
// comes out about twice as big), and the result is sound.
TEST(DocumentSave, FullSaveWritesObjectStreams)
{
    if (!test::tool_available("qpdf"))
        GTEST_SKIP() << "qpdf is not installed";
    QTemporaryDir dir;
    const QString path = make_pdf(dir, "objstm.pdf", 400, {.garbage = 3, .compress = true, .use_objstms = true});
    // The yardstick is qpdf's rewrite of the same input, made before the session saves over that
    // file.
    ASSERT_EQ(test::run_tool("qpdf", {path, dir.filePath("qpdf.pdf")}), 0);
    auto s = PdfSession::open(path);
    replace_page_content(s->doc(), 0, "BT ET");
    s->mark_modified();
    s->save();
    const double ours = double(QFileInfo(path).size());
    const double reference = double(QFileInfo(dir.filePath("qpdf.pdf")).size());
    // Five per cent leaves room for differences between the two writers but is far below the
    // doubling that a file without object streams would show.
    EXPECT_LE(ours, 1.05 * reference) << ours << " bytes against " << reference;
    EXPECT_TRUE(read_file(path).contains("/ObjStm"));
    EXPECT_TRUE(qpdf_check(path));
    EXPECT_EQ(PdfSession::open(path)->page_count(), 400);
    // Read from the session itself and not from a new one, so it also shows that the document in
    // memory is usable after a full save.
    EXPECT_EQ(page_text(s->doc(), 0), "BT ET");
}

// Every object number the file defines, with how often: objects written on their own and
// those packed in object streams.
QMap<int, int> object_definitions(const QString& path)
{
    QMap<int, int> count;
    // Counts objects written on their own, which begin a line as "12 0 obj". Latin-1 maps every
    // byte to one character, so binary data in the file cannot upset the conversion.
    static const QRegularExpression plain(QStringLiteral("(?:^|[\r\n])(\\d+) \\d+ obj\\b"));
    for (auto it = plain.globalMatch(QString::fromLatin1(read_file(path))); it.hasNext();)
        ++count[it.next().captured(1).toInt()];
    const mupdf::Document doc = mupdf::Document::open_file(path);
    // Number 0 is skipped: it heads the list of free entries and is never an object.
    for (int num = 1; num < doc.xref_len(); ++num) {
        const mupdf::Obj o = doc.object(num);
        if (!o.is_stream() || o.get("Type").name() != "ObjStm")
            continue;
        // An object stream opens with pairs of object number and offset, and /First tells where
        // the objects themselves begin. From a header such as "4 0 7 15", only 4 and 7 are object
        // numbers, which is why the loop below takes every second entry.
        const QList<QByteArray> header = o.read_stream().left(int(o.get("First").to_int())).simplified().split(' ');
        for (qsizetype i = 0; i + 1 < header.size(); i += 2)
            ++count[header[i].toInt()];
    }
    return count;
}

QByteArray qpdf_object(const QString& path, int num)
{
    QByteArray out;
    if (test::run_tool("qpdf", {"--show-object=" + QString::number(num), path}, &out) != 0)
        ADD_FAILURE() << out.toStdString();
    return out;
}

// A document changed in memory and saved with object streams holds each object once, with
// the value it has in memory, and nothing of what no longer is reached. MuPDF on its own
// would also pack the value an object had in the section it was read from, whenever that
// entry is a plain one: a file without object streams, one with an update appended, or a
// packed one read in full (a recovery copy) before the change.
TEST(DocumentSave, ObjectStreamsHoldEachObjectOnceWithItsValueInMemory)
{
    if (!test::tool_available("qpdf"))
        GTEST_SKIP() << "qpdf is not installed";
    // Object 4 can be reached only through the catalog's /VAVIOld and object 5 only through the
    // page. Removing the catalog entry thus makes 4 unused, while 5 stays in use and has its value
    // changed.
    const QByteArray source = test::pdf_from_objects(
        {"<< /Type /Catalog /Pages 2 0 R /VAVIOld 4 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /VAVIKept 5 0 R >>", "<< /VAVIValue 7 >>",
         "<< /VAVIKept 1 >>"});
    struct Case {
        const char* name;
        mupdf::WriteOptions written;
        bool updated;
        bool read_in_full;
    };
    const Case cases[] = {
        {"plain file", {}, false, false},
        {"plain file with an update appended", {}, true, false},
        {"packed file", {.garbage = 1, .use_objstms = true}, false, false},
        {"packed file read in full before the change", {.garbage = 1, .use_objstms = true}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = dir.filePath("doc.pdf");
        mupdf::Document::open_bytes(source).save(path, c.written);
        // Appends an update that sets object 5 to 3, so the file defines it twice, with 1 and with
        // 3. The value given in memory below is 2, so a stale value from either section can be
        // recognised.
        if (c.updated) {
            mupdf::Document doc = mupdf::Document::open_file(path);
            doc.page_object(0).get("VAVIKept").put("VAVIKept", mupdf::Document::new_int(3));
            doc.save(dir.filePath("updated.pdf"), {.incremental = true});
            doc.close();
            ASSERT_TRUE(QFile::remove(path));
            ASSERT_TRUE(QFile::rename(dir.filePath("updated.pdf"), path));
        }
        auto s = PdfSession::open(path);
        // Only the side effect is wanted: making the copy reads the packed objects in full, which
        // changes how MuPDF keeps their entries.
        if (c.read_in_full)
            s->snapshot();
        mupdf::Document& doc = s->doc();
        // The numbers are noted before the change, since the object to be dropped cannot be found
        // through the catalog afterwards.
        const int page = doc.page_object(0).num();
        const int kept = doc.page_object(0).get("VAVIKept").num();
        const int dropped = doc.catalog().get("VAVIOld").num();
        ASSERT_GT(kept, 0);
        ASSERT_GT(dropped, 0);
        doc.page_object(0).put("Rotate", mupdf::Document::new_int(90));
        doc.page_object(0).get("VAVIKept").put("VAVIKept", mupdf::Document::new_int(2));
        doc.catalog().del("VAVIOld");
        s->mark_modified();
        s->save();

        EXPECT_TRUE(read_file(path).contains("/ObjStm"));
        const QMap<int, int> defined = object_definitions(path);
        // A count of 2 would mean that an old value sits beside the current one, and which of them
        // is shown could then depend on the reader.
        for (auto it = defined.begin(); it != defined.end(); ++it)
            EXPECT_EQ(it.value(), 1) << "object " << it.key() << " is defined " << it.value() << " times";
        EXPECT_FALSE(defined.contains(dropped));
        EXPECT_TRUE(qpdf_check(path));
        // The values are read by qpdf, so MuPDF's own view of the file does not decide whether
        // they are right.
        EXPECT_TRUE(qpdf_object(path, page).contains("/Rotate 90"));
        EXPECT_TRUE(qpdf_object(path, kept).contains("/VAVIKept 2"));
        auto again = PdfSession::open(path);
        EXPECT_EQ(again->doc().page_object(0).num(), page);
        EXPECT_EQ(again->doc().page_object(0).get("VAVIKept").num(), kept);
    }
}

// Saving again and again keeps the numbering: the numbers freed by the last save's object
// streams are not left behind each time, even where a free number sits among those in use,
// and the objects in use keep theirs (undo steps name them).
TEST(DocumentSave, RepeatedFullSavesKeepTheNumbering)
{
    if (!test::tool_available("qpdf"))
        GTEST_SKIP() << "qpdf is not installed";
    QTemporaryDir dir;
    const QString path = make_pdf(dir, "again.pdf", 400, {.garbage = 3, .compress = true, .use_objstms = true});
    auto s = PdfSession::open(path);
    // Page 1 gets a content stream of its own: its old one leaves a free number in the middle.
    const int content = replace_page_content(s->doc(), 0, "BT ET");
    QList<int> sizes;
    // Each round rotates another page, so every save has a real change to write. The table length
    // is read from the file on disk and not from the document in memory.
    for (int round = 0; round < 8; ++round) {
        s->doc().page_object(round).put("Rotate", mupdf::Document::new_int(90));
        s->mark_modified();
        s->save();
        sizes << mupdf::Document::open_file(path).xref_len();
    }
    // If each save left its old object stream numbers behind, the table would grow from round to
    // round, and the last size would be above the first.
    EXPECT_EQ(sizes.first(), sizes.last()) << sizes.first() << " numbers after one save, " << sizes.last() << " after eight";
    EXPECT_EQ(s->doc().page_object(0).get("Contents").num(), content);
    auto again = PdfSession::open(path);
    EXPECT_EQ(again->doc().page_object(0).get("Contents").num(), content);
    EXPECT_EQ(page_text(again->doc(), 0), "BT ET");
    EXPECT_EQ(again->doc().page_object(7).get("Rotate").to_int(), 90);
    EXPECT_TRUE(qpdf_check(path));
}

// An object kept under an old generation (a number another tool reused) keeps its number and
// goes into an object stream like the rest, which needs its generation reset; the unused
// object after it is dropped and the object stream takes its number.
TEST(DocumentSave, ObjectsOfAnOldGenerationArePackedToo)
{
    if (!test::tool_available("qpdf"))
        GTEST_SKIP() << "qpdf is not installed";
    // The catalog already refers to object 4 as generation 1, while the builder writes it as
    // generation 0. The two replacements below bring the object and its table entry into line with
    // that reference.
    QByteArray pdf = test::pdf_from_objects(
        {"<< /Type /Catalog /Pages 2 0 R /VAVIOld 4 1 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] >>", "<< /VAVIValue 7 >>", "<< /VAVIUnused 1 >>"});
    // Object 4 becomes generation 1: same length, so every offset holds.
    pdf.replace("\n4 0 obj\n", "\n4 1 obj\n");
    const qsizetype table = pdf.indexOf("xref\n0 6\n");
    ASSERT_GT(table, 0);
    // Table entries are 20 bytes each and start with entry 0, so entry 4 begins 80 bytes after the
    // heading. An entry has ten digits of offset and a space, which puts the five digits of the
    // generation at position 11.
    const qsizetype fourth = table + qsizetype(strlen("xref\n0 6\n")) + 4 * 20;
    ASSERT_EQ(pdf.mid(fourth + 11, 7), "00000 n");
    pdf.replace(fourth + 11, 5, "00001");
    QTemporaryDir dir;
    const QString path = test::write_file(dir, "old.pdf", pdf);
    // Makes sure that the patched file is read as intended. Without this, a mistake in the patch
    // would look like a mistake of the save.
    ASSERT_EQ(mupdf::Document::open_file(path).catalog().get("VAVIOld").get("VAVIValue").to_int(), 7);

    auto s = PdfSession::open(path);
    s->mark_modified();
    s->save();
    QByteArray xref;
    ASSERT_EQ(test::run_tool("qpdf", {"--show-xref", path}, &xref), 0);
    // Objects inside an object stream have generation 0 by definition, so the old generation 1 has
    // to go. The stream itself is number 5, which the unused object held before.
    EXPECT_TRUE(xref.contains("4/0: compressed; stream = 5,")) << xref.toStdString();
    EXPECT_TRUE(qpdf_check(path));
    EXPECT_EQ(PdfSession::open(path)->doc().catalog().get("VAVIOld").get("VAVIValue").to_int(), 7);
}

// Rotate-and-save rounds keep a pdflatex manual (object streams numbered among the other
// objects) as small as qpdf's rewrite of it: the cross-reference stream is packed, and what
// readers other than MuPDF find in it is right.
TEST(DocumentSave, RepeatedFullSavesStayAsSmallAsQpdfsRewrite)
{
    for (const char* tool : {"qpdf", "pdftotext"}) {
        if (!test::tool_available(tool))
            GTEST_SKIP() << tool << " is not installed";
    }
    QByteArray tex = "\\documentclass{article}\n\\usepackage{hyperref}\n\\begin{document}\n\\tableofcontents\n";
    // Every section gets a page of its own and refers to its mirror image, Part 1 to Part 60 and
    // so on, which gives the file many links and destinations to pack.
    for (int n = 1; n <= 60; ++n)
        tex += "\\section{Part " + QByteArray::number(n) + "}\\label{p" + QByteArray::number(n) +
               "}\nEach option is \\textbf{described} here; see Section~\\ref{p" + QByteArray::number(61 - n) +
               "}.\n\\clearpage\n";
    tex += "\\end{document}\n";
    QTemporaryDir dir;
    QString why;
    const QString source = test::latex_pdf(dir, "manual.pdf", tex, &why);
    if (source.isEmpty())
        GTEST_SKIP() << "pdflatex failed: " << why.toStdString();
    const QString path = dir.filePath("rounds.pdf");
    ASSERT_TRUE(QFile::copy(source, path));
    auto s = PdfSession::open(path);
    for (int round = 0; round < 8; ++round) {
        // The edit goes through the session, so no separate modified mark is set here. Each round
        // turns another page, and page 7 is looked at again at the end.
        rotate_pages(*s, {round}, 90);
        s->save();
    }
    // Here qpdf rewrites the file as it stands after all eight rounds, so the comparison shows
    // what repeated saving has cost and not how well LaTeX had packed it.
    ASSERT_EQ(test::run_tool("qpdf", {path, dir.filePath("qpdf.pdf")}), 0);
    const double ours = double(QFileInfo(path).size());
    const double reference = double(QFileInfo(dir.filePath("qpdf.pdf")).size());
    EXPECT_LE(ours, 1.005 * reference) << ours << " bytes against " << reference;
    // /W gives the byte widths of the three columns in a cross-reference stream: type, offset, and
    // generation or index. Two bytes reach up to 65,535, so a wider second column would waste
    // space in every entry of this small file.
    EXPECT_TRUE(read_file(path).contains("/W[1 2 1]")) << "offsets below 64 KB take two bytes";
    EXPECT_TRUE(qpdf_check(path));
    QByteArray text;
    // The contents list takes the first two pages, so Part 60 is on page 62. Finding it there
    // shows that a reader other than MuPDF can follow the packed table up to the last section.
    ASSERT_EQ(test::run_tool("pdftotext", {"-f", "62", "-l", "62", path, "-"}, &text), 0);
    EXPECT_TRUE(text.contains("Part 60")) << text.toStdString();
    EXPECT_EQ(PdfSession::open(path)->doc().page_object(7).get("Rotate").to_int(), 90);

    // A copy written into memory is packed the same way.
    const QByteArray copy = s->doc().write({.garbage = 1, .compress = true, .use_objstms = true});
    EXPECT_TRUE(copy.contains("/W[1 2 1]"));
    EXPECT_TRUE(qpdf_check(write_file(dir, "copy.pdf", copy)));
}

// A full save lets go of the objects it read for the copy it writes; a save that fails at the
// end still leaves every change and every untouched page readable in memory.
TEST(DocumentSave, FailedFullSaveKeepsChangedAndUntouchedObjects)
{
    QTemporaryDir dir;
    const QString path = make_pdf(dir, "doc.pdf", 60, {.garbage = 3, .compress = true, .use_objstms = true});
    auto s = PdfSession::open(path);
    replace_page_content(s->doc(), 2, "BT ET");
    s->doc().page_object(6).put("Rotate", mupdf::Document::new_int(90));
    s->mark_modified();

    ASSERT_TRUE(QFile::rename(path, dir.filePath("aside.pdf")));
    ASSERT_TRUE(QDir().mkpath(path + "/inside"));
    // As in the earlier test of a failed move, permission is given first so that the save fails at
    // its last step, after the objects have been let go.
    s->overwrite_changed_file(*s->change_on_disk());
    EXPECT_THROW(s->save(), PdfError);
    EXPECT_TRUE(leftovers(dir.path()).isEmpty());
    EXPECT_EQ(page_text(s->doc(), 2), "BT ET");
    EXPECT_EQ(s->doc().page_object(6).get("Rotate").to_int(), 90);
    // Page 40 was never changed, so its content may have to be fetched again from what the session
    // opened, although that file now has another name.
    EXPECT_TRUE(page_text(s->doc(), 40).contains("(Page 41)"));

    ASSERT_TRUE(QDir(path).removeRecursively());
    s->overwrite_changed_file(*s->change_on_disk());
    s->save();
    auto again = PdfSession::open(path);
    EXPECT_EQ(again->page_count(), 60);
    EXPECT_EQ(page_text(again->doc(), 2), "BT ET");
    EXPECT_EQ(again->doc().page_object(6).get("Rotate").to_int(), 90);
    // The same untouched page has to reach the saved file as well, not just be readable in the
    // session after the failure.
    EXPECT_TRUE(page_text(again->doc(), 40).contains("(Page 41)"));
    if (test::tool_available("qpdf")) {
        EXPECT_TRUE(qpdf_check(path));
    }
}

// Encrypted files get object streams too, and keep the encryption they had or get the one
// asked for.
TEST(DocumentSave, EncryptedFullSavesWriteObjectStreams)
{
    if (!test::tool_available("qpdf"))
        GTEST_SKIP() << "qpdf is not installed";
    struct Case {
        const char* name;
        // In qpdf's order: user password, owner password, key length, then options of that key
        // length.
        QStringList encrypt;  // qpdf's --encrypt arguments, none for a plain file
        QString open_with;
        PendingProtection pending;
        // A third value, "-", stands for a file that is encrypted but opens without a password,
        // which an empty string could not tell apart from no encryption.
        QString password_after;  // empty: the saved file is not encrypted
    };
    // In the third case the session is opened with the owner password, yet the user password "u"
    // has to open the result. So keeping the protection means keeping both passwords and not just
    // the one that was typed.
    const Case cases[] = {
        {"kept AES-128 with an open password", {"u", "o", "128", "--use-aes=y"}, "u", std::monostate{}, "u"},
        {"kept RC4 with an open password", {"u", "o", "128", "--use-aes=n"}, "u", std::monostate{}, "u"},
        {"kept AES-256 opened with the owner password", {"u", "o", "256"}, "o", std::monostate{}, "u"},
        {"kept permissions password only", {"", "o", "256"}, "", std::monostate{}, "-"},
        {"new protection", {}, "", Protection{.open_password = "n"}, "n"},
        {"protection replaced", {"u", "o", "256"}, "u", Protection{.open_password = "n"}, "n"},
        {"protection removed", {"u", "o", "128", "--use-aes=y"}, "u", REMOVE_PROTECTION, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString plain = make_pdf(dir, "plain.pdf", 200, {.garbage = 3, .compress = true, .use_objstms = true});
        const QString path = dir.filePath("doc.pdf");
        if (c.encrypt.isEmpty()) {
            ASSERT_TRUE(QFile::copy(plain, path));
        } else {
            // The RC4 case needs --allow-weak-crypto, since qpdf otherwise refuses to write such
            // files. The cases with stronger encryption simply carry it along.
            ASSERT_EQ(test::run_tool("qpdf", QStringList{"--allow-weak-crypto", "--encrypt"} + c.encrypt + QStringList{"--", plain, path}), 0);
        }
        auto s = c.open_with.isEmpty() ? PdfSession::open(path) : PdfSession::open(path, c.open_with);
        // Taken before any change, as the yardstick for the cases in which the encryption is to be
        // kept.
        const QString method = s->doc().metadata("encryption");
        if (!std::holds_alternative<std::monostate>(c.pending))
            s->set_protection(c.pending);
        replace_page_content(s->doc(), 0, "BT ET");
        s->mark_modified();
        s->save();

        const QByteArray saved = read_file(path);
        EXPECT_TRUE(saved.contains("/ObjStm"));
        // Without object streams the file comes out about twice the size.
        EXPECT_LE(saved.size(), QFileInfo(plain).size() * 5 / 4);
        // Both special values end up as an empty password here, so the file is opened without one.
        // The checks below go by password_after itself to tell the two apart.
        const QString password = c.password_after == "-" ? QString() : c.password_after;
        EXPECT_TRUE(qpdf_check(path, password));
        if (c.password_after.isEmpty()) {
            EXPECT_FALSE(saved.contains("/Encrypt"));
        } else {
            EXPECT_TRUE(saved.contains("/Encrypt"));
            // The method is compared only where the encryption was kept. New or replaced
            // protection may use another one than the file had before.
            if (c.password_after == "-" || std::holds_alternative<std::monostate>(c.pending)) {
                EXPECT_EQ(PdfSession::open(path, password.isEmpty() ? std::nullopt : std::optional<QString>(password))
                              ->doc()
                              .metadata("encryption"),
                          method);
            }
            if (c.password_after != "-") {
                EXPECT_THROW(PdfSession::open(path), PasswordRequired);
            }
        }
        auto again = PdfSession::open(path, password.isEmpty() ? std::nullopt : std::optional<QString>(password));
        EXPECT_EQ(again->page_count(), 200);
        EXPECT_EQ(page_text(again->doc(), 0), "BT ET");
        // The session's own document and a newly opened one have to agree on an untouched page, so
        // the session can still decrypt what it reads after the save.
        EXPECT_EQ(page_text(s->doc(), 1), page_text(again->doc(), 1));
        EXPECT_TRUE(leftovers(dir.path()).isEmpty());
    }
}
