#pragma once
// Microsoft Word, Excel and PowerPoint driven by automation, for Office files to PDF and
// Word 97-2003 output. Only Windows has them; elsewhere every application is unavailable.
#include "core/base/errors.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace vivuruzoriz::output::office {

inline constexpr int WORD_97_2003 = 0;
inline constexpr int WORD_PDF = 17;
inline constexpr int EXCEL_PDF = 0;
inline constexpr int POWERPOINT_PDF = 32;
inline constexpr long COMMAND_FAILED = -2146824090L;

class OfficeBlocked : public PdfError {
public:
    using PdfError::PdfError;
};

struct OfficeApp {
    QString key;
    QString prog_id;
    QStringList suffixes;
    QString collection;  // the open-documents collection
    QString display_name;
};
const QList<OfficeApp>& applications();

// One running application object, as the automation scope sees it.
class Automation {
public:
    virtual ~Automation() = default;
    // Throws when the count can't be read.
    virtual int open_documents() = 0;
    virtual void set_display_alerts_off() = 0;
    virtual void quit() = 0;
};

// Creates application objects; the system's own on Windows, a fake in tests.
class AutomationBackend {
public:
    virtual ~AutomationBackend() = default;
    virtual bool registered(const QString& prog_id) = 0;
    virtual std::unique_ptr<Automation> create(const QString& prog_id) = 0;
};

// The system's backend: nothing is registered off Windows.
AutomationBackend& system_backend();

bool available(const QString& app, AutomationBackend& backend = system_backend());
std::optional<QString> app_for(const QString& path);
bool word_97_blocked_by_policy();

// Runs `work` with the application object: a PdfError passes unchanged, any other failure
// becomes "Microsoft {app} couldn't convert the file: …"; an application that had no
// documents open is quit afterwards.
void with_office(const QString& app, const std::function<void(Automation&)>& work,
                 AutomationBackend& backend = system_backend());

void word_save_as(const QString& source, const QString& target, int file_format);
void to_pdf(const QString& source, const QString& target);

}  // namespace vivuruzoriz::output::office
