/*
 * Runs work inside a Microsoft Office application reached through an AutomationBackend, and maps
 * file suffixes to the application that opens them. A fixed table links each key to its program
 * id, suffixes and display name, and the other functions look things up there. with_office is the
 * core: it checks registration, creates the application, runs the work and quits what it may quit.
 * The backend supplied here has nothing registered, so calls that use it end in a PdfError before
 * any work runs.
 */
#include "core/output/windows_office.h"

#include "core/base/error_log.h"

#include <QDir>
#include <QFileInfo>

#include <exception>

namespace vivuruzoriz::output::office {
namespace {

class NoOffice : public AutomationBackend {
public:
    bool registered(const QString&) override { return false; }
    std::unique_ptr<Automation> create(const QString&) override
    {
        throw PdfError(QStringLiteral("Office automation isn't available on this system."));
    }
};

// The returned reference points into the static table of applications(), so it stays valid for
// callers to keep.
const OfficeApp& app_by_key(const QString& key)
{
    for (const OfficeApp& a : applications()) {
        if (a.key == key)
            return a;
    }
    throw PdfError(QStringLiteral("Unknown Office application '%1'.").arg(key));
}

}  // namespace

const QList<OfficeApp>& applications()
{
    // Suffixes are lower case with their dot, the form app_for builds before it compares.
    static const QList<OfficeApp> table{
        {QStringLiteral("word"), QStringLiteral("Word.Application"),
         {QStringLiteral(".doc"), QStringLiteral(".odt"), QStringLiteral(".rtf"), QStringLiteral(".wpd"),
          QStringLiteral(".docm"), QStringLiteral(".docx")},
         QStringLiteral("Documents"), QStringLiteral("Word")},
        {QStringLiteral("excel"), QStringLiteral("Excel.Application"),
         {QStringLiteral(".csv"), QStringLiteral(".ods"), QStringLiteral(".xls"), QStringLiteral(".xlsm"),
          QStringLiteral(".xlsx")},
         QStringLiteral("Workbooks"), QStringLiteral("Excel")},
        {QStringLiteral("powerpoint"), QStringLiteral("PowerPoint.Application"),
         {QStringLiteral(".odp"), QStringLiteral(".ppt"), QStringLiteral(".pptm"), QStringLiteral(".pptx")},
         QStringLiteral("Presentations"), QStringLiteral("PowerPoint")},
    };
    return table;
}

AutomationBackend& system_backend()
{
    static NoOffice none;
    return none;
}

bool available(const QString& app, AutomationBackend& backend)
{
    return backend.registered(app_by_key(app).prog_id);
}

std::optional<QString> app_for(const QString& path)
{
    // Only the last suffix counts, in lower case: "Report.v2.DOCX" gives ".docx" and so "word". A
    // name without a suffix gives ".", which matches no entry.
    const QString suffix = QLatin1Char('.') + QFileInfo(path).suffix().toLower();
    for (const OfficeApp& a : applications()) {
        if (a.suffixes.contains(suffix))
            return a.key;
    }
    return std::nullopt;
}

bool word_97_blocked_by_policy()
{
    // The File Block policy lives in the Windows registry.
    return false;
}

void with_office(const QString& key, const std::function<void(Automation&)>& work, AutomationBackend& backend)
{
    const OfficeApp& app = app_by_key(key);
    if (!backend.registered(app.prog_id))
        throw PdfError(QStringLiteral("This needs Microsoft %1 on this computer.").arg(app.display_name));
    // Both places are filled by one arg call, so a "%1" inside an error message is left as it is.
    const QString failed = QStringLiteral("Microsoft %1 couldn't convert the file: %2");
    std::unique_ptr<Automation> office;
    try {
        office = backend.create(app.prog_id);
    } catch (const PdfError& e) {
        throw PdfError(failed.arg(app.display_name, e.message()));
    } catch (const std::exception& e) {
        throw PdfError(failed.arg(app.display_name, QString::fromUtf8(e.what())));
    }
    // Asked before the work runs, since documents opened by the work would count too. If the count
    // can't be read, Office is left running, as quitting could close documents the user has open.
    bool in_use = true;
    try {
        in_use = office->open_documents() > 0;
    } catch (...) {
        log_recovered(QStringLiteral("Asking Microsoft Office for its open documents"), std::current_exception(),
                      QStringLiteral("Office is taken to be in use and is left running."));
        in_use = true;
    }
    if (key != QLatin1String("powerpoint")) {
        try {
            office->set_display_alerts_off();
        } catch (...) {
            log_recovered(QStringLiteral("Turning off Office's alerts"), std::current_exception(),
                          QStringLiteral("The conversion goes on with alerts on."));
        }
    }
    // Swallows a failure to quit, so it can't hide the error of the work or turn finished work
    // into a failure. Each way out below calls it once.
    auto finish = [&]() {
        if (!in_use) {
            try {
                office->quit();
            } catch (...) {
                log_recovered(QStringLiteral("Quitting Office after a conversion"), std::current_exception(),
                              QStringLiteral("Office is left running."));
            }
        }
    };
    try {
        work(*office);
    } catch (const PdfError&) {
        finish();
        throw;
    } catch (const std::exception& e) {
        finish();
        throw PdfError(failed.arg(app.display_name, QString::fromUtf8(e.what())));
    } catch (...) {
        finish();
        throw PdfError(failed.arg(app.display_name, QStringLiteral("unknown error")));
    }
    finish();
}

void word_save_as(const QString& source, const QString& target, int file_format)
{
    Q_UNUSED(source);
    Q_UNUSED(target);
    Q_UNUSED(file_format);
    // Reaching Word needs automation, which only Windows has: the scope refuses here.
    with_office(QStringLiteral("word"), [](Automation&) {});
}

void to_pdf(const QString& source, const QString& target)
{
    const QString src = QFileInfo(source).absoluteFilePath();
    Q_UNUSED(target);
    const std::optional<QString> app = app_for(src);
    // The suffix is checked first, so a .txt file is refused for its kind and not for a missing
    // application.
    if (!app)
        throw PdfError(QStringLiteral("%1 isn't a Word, Excel or PowerPoint file.").arg(QFileInfo(src).fileName()));
    with_office(*app, [](Automation&) {});
}

}  // namespace vivuruzoriz::output::office
