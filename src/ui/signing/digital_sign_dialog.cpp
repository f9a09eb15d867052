/*
 * Asks which certificate to sign with and opens it before the dialog may close. The source list
 * decides the path: a certificate file with its password, a token driver with its PIN, or an entry
 * of the system store, and only the rows the choice needs are shown. Pressing the accept button
 * runs the unlock step, which builds the matching provider. Success leaves it in `provider`,
 * stores the choices in the shared settings and closes the dialog; a failure shows its message and
 * keeps the dialog open for another try. Certifying uses the same dialog with two more rows and
 * another button text.
 */
#include "ui/signing/digital_sign_dialog.h"

#include "core/base/error_log.h"
#include "core/signing/digital.h"
#include "core/signing/providers/base.h"
#include "core/signing/providers/pkcs11_token.h"
#include "core/signing/providers/pkcs12.h"
#include "core/signing/providers/windows_store.h"
#include "core/signing/visual.h"
#include "core/storage/settings.h"
#include "ui/services/window_dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QVBoxLayout>

namespace vivuruzoriz {

namespace {

const QString SIGN_TEXT = QStringLiteral("Next: Draw Signature Box");
const QString CERTIFY_TEXT = QStringLiteral("Certify");

// The layout makes `row` the parent of both widgets, and `row` becomes the form's field. Code that
// hides the line must therefore go through the box's parentWidget(), as source_changed_() does.
QWidget* with_browse(QWidget* parent, QLineEdit* box, QPushButton* button)
{
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(box, 1);
    layout->addWidget(button);
    return row;
}

}  // namespace

QString pkcs11_module_folder()
{
#if defined(Q_OS_WIN)
    return QStringLiteral("C:/Windows/System32");
#else
    // Where p11-kit and the token drivers of the distribution put their modules.
    const QStringList candidates{
#if defined(Q_OS_MACOS)
        QStringLiteral("/usr/local/lib/pkcs11"), QStringLiteral("/Library/OpenSC/lib"),
#endif
        QStringLiteral("/usr/lib/x86_64-linux-gnu/pkcs11"), QStringLiteral("/usr/lib/aarch64-linux-gnu/pkcs11"),
        QStringLiteral("/usr/lib64/pkcs11"),         QStringLiteral("/usr/lib/pkcs11"),
        QStringLiteral("/usr/local/lib/pkcs11"),
    };
    // The first folder that exists wins, so the order of the list is the order of preference. The
    // fallback below is returned without a check, which means a caller can get a folder that isn't
    // there.
    for (const QString& folder : candidates) {
        if (QFileInfo(folder).isDir())
            return folder;
    }
    return QStringLiteral("/usr/lib");
#endif
}

DigitalSignDialog::DigitalSignDialog(DigitalSignDialogRoles window, QWidget* parent, bool certify)
    : QDialog(parent ? parent : window.messages().frame()), window_(window), certify_(certify)
{
    // The settings pointer is used without a check here and in unlock(), so it must be set before
    // the dialog is made.
    const storage::Settings& settings = *window.libraries().user_settings();
    setWindowTitle(certify ? QStringLiteral("Certify Document") : QStringLiteral("Digitally Sign"));
    setMinimumWidth(480);
    auto* layout = new QVBoxLayout(this);
    auto* intro = new QLabel(
        certify ? QStringLiteral("Certifying says you are the author and fixes which changes others may make afterwards "
                                 "(anything else shows the document as changed). It must be the first signature.")
                : QStringLiteral("A digital signature proves who signed and that the document hasn't changed since. "
                                 "After signing, any further edit will show as a change after signing (or break the "
                                 "signature), so finish all edits first."),
        this);
    intro->setWordWrap(true);
    layout->addWidget(intro);

    // Only where the store exists; elsewhere it has nothing to offer.
    QList<signing::StoreCertificate> windows;
    const signing::CertificateStoreSystem& store = signing::system_certificate_store();
    if (store.available()) {
        // A store that fails to list costs only its own entries: the error is logged, and the file
        // and token sources still work.
        try {
            windows = signing::store_certificates(store, {.stores = {QStringLiteral("MY")}, .signing_only = true});
        } catch (...) {
            log_recovered(QStringLiteral("Listing the system's signing certificates"), std::current_exception(),
                          QStringLiteral("The dialog offers files and tokens only."));
            windows.clear();
        }
    }

    source = new QComboBox(this);
    // Each entry's data tells unlock() what to open: one of two fixed markers, or else the
    // thumbprint of a store certificate. A new kind of source needs its own marker and branch
    // there, or it would be taken for a thumbprint.
    source->addItem(QStringLiteral("Digital ID file (.pfx / .p12)"), FILE_SOURCE);
    for (const signing::StoreCertificate& cert : windows)
        source->addItem(QStringLiteral("Windows: ") + cert.label(), cert.thumbprint);
    source->addItem(QStringLiteral("Smart card or USB token (its PKCS#11 driver)"), TOKEN_SOURCE);
    // With two store certificates the list is file 0, certificates 1 and 2, token 3. If the second
    // was used last, findData gives 2 and it is chosen again; if it has since gone, findData gives
    // -1 and the file entry is chosen. An empty setting skips the search.
    const int remembered =
        settings.last_windows_certificate.isEmpty() ? -1 : source->findData(settings.last_windows_certificate);
    source->setCurrentIndex(remembered > 0 ? remembered : 0);

    form_ = new QFormLayout;
    form_->addRow(QStringLiteral("Sign with:"), source);
    certificate = new QLineEdit(settings.last_certificate, this);
    certificate->setPlaceholderText(QStringLiteral("Your certificate file (.pfx or .p12)"));
    browse_certificate = new QPushButton(QStringLiteral("Browse…"), this);
    form_->addRow(QStringLiteral("Certificate:"), with_browse(this, certificate, browse_certificate));
    password = new QLineEdit(this);
    password->setEchoMode(QLineEdit::Password);
    form_->addRow(QStringLiteral("Password:"), password);
    driver = new QLineEdit(settings.pkcs11_module, this);
#if defined(Q_OS_WIN)
    driver->setPlaceholderText(QStringLiteral("The token's PKCS#11 driver, e.g. C:\\Windows\\System32\\eTPKCS11.dll"));
#else
    driver->setPlaceholderText(QStringLiteral("The token's PKCS#11 driver, e.g. %1/opensc-pkcs11.so")
                                   .arg(pkcs11_module_folder()));
#endif
    browse_driver = new QPushButton(QStringLiteral("Browse…"), this);
    form_->addRow(QStringLiteral("Token driver:"), with_browse(this, driver, browse_driver));
    pin = new QLineEdit(this);
    pin->setEchoMode(QLineEdit::Password);
    form_->addRow(QStringLiteral("PIN:"), pin);
    reason = new QLineEdit(settings.sign_reason, this);
    reason->setPlaceholderText(QStringLiteral("e.g. I approve this document"));
    form_->addRow(QStringLiteral("Reason:"), reason);
    location = new QLineEdit(settings.sign_location, this);
    form_->addRow(QStringLiteral("Location:"), location);
    level = new QComboBox(this);
    for (const signing::CertifyLevel& entry : signing::CERTIFY_LEVELS)
        level->addItem(QString::fromUtf8(entry.label), QString::fromLatin1(entry.key));
    // Chosen by key, so the default holds if the levels change order; a missing key would give -1
    // and leave nothing selected.
    level->setCurrentIndex(level->findData(QStringLiteral("forms")));
    visible = new QCheckBox(QStringLiteral("Show a visible certification box on the page"), this);
    form_->addRow(QStringLiteral("Allowed afterwards:"), level);
    form_->addRow(visible);
    // Both widgets exist in either mode and are only hidden when signing, so code reading them
    // needs no null check.
    form_->setRowVisible(level, certify);
    form_->setRowVisible(visible, certify);
    show_image = new QCheckBox(QStringLiteral("Show my saved signature in the signature box"), this);
    // Without a saved default signature there is no picture to show, so the box is unticked and
    // greyed out. The library itself may be null.
    const bool has_picture = window.libraries().saved_signatures() &&
                             window.libraries().saved_signatures()->default_entry(QStringLiteral("signature")).has_value();
    show_image->setChecked(has_picture);
    show_image->setEnabled(has_picture);
    form_->addRow(show_image);
    layout->addLayout(form_);

    timestamp_line = new QLabel(
        QStringLiteral("Timestamp server: %1")
            .arg(settings.timestamp_url.isEmpty()
                     ? QStringLiteral("none (set one in Preferences for a trusted time of signing)")
                     : settings.timestamp_url),
        this);
    timestamp_line->setWordWrap(true);
    timestamp_line->setStyleSheet(QStringLiteral("color: grey;"));
    layout->addWidget(timestamp_line);
    error_line = new QLabel(this);
    error_line->setWordWrap(true);
    error_line->setStyleSheet(QStringLiteral("color: #c0392b;"));
    layout->addWidget(error_line);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    accept_button = buttons->addButton(certify ? CERTIFY_TEXT : SIGN_TEXT, QDialogButtonBox::AcceptRole);
    accept_button->setDefault(true);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &DigitalSignDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // A visible box still has to be drawn on the page, so ticking it changes the button from
    // certifying at once to the drawing step. Plain signing starts with the drawing text and keeps
    // it.
    connect(visible, &QCheckBox::toggled, this, [this](bool on) {
        if (certify_)
            accept_button->setText(on ? SIGN_TEXT : CERTIFY_TEXT);
    });
    connect(source, &QComboBox::currentIndexChanged, this, [this] { source_changed_(); });
    connect(browse_certificate, &QPushButton::clicked, this, [this] {
        const QString current = certificate->text().trimmed();
        // Opens in the folder of the path already entered, and a cancelled choice leaves that path
        // alone.
        const QStringList chosen = window_dialogs().open_files(
            this, QStringLiteral("Choose Certificate"), current.isEmpty() ? QString() : QFileInfo(current).absolutePath(),
            QStringLiteral("Certificates (*.pfx *.p12)"));
        if (!chosen.isEmpty())
            certificate->setText(chosen.first());
    });
    connect(browse_driver, &QPushButton::clicked, this, [this] {
        const QStringList chosen =
            window_dialogs().open_files(this, QStringLiteral("Token Driver (PKCS#11)"), pkcs11_module_folder(),
                                        QStringLiteral("Drivers (*.dll *.so *.dylib)"));
        if (!chosen.isEmpty())
            driver->setText(chosen.first());
    });
    // The starting source was set before its signal was connected, so the rows must be matched to
    // it once by hand; otherwise password and PIN would both show.
    source_changed_();
}

void DigitalSignDialog::source_changed_()
{
    const QString data = source->currentData().toString();
    const bool file = data == FILE_SOURCE;
    const bool token = data == TOKEN_SOURCE;
    // A store certificate matches neither marker, so all four rows disappear.
    form_->setRowVisible(certificate->parentWidget(), file);
    form_->setRowVisible(password, file);
    form_->setRowVisible(driver->parentWidget(), token);
    form_->setRowVisible(pin, token);
}

void DigitalSignDialog::fail_(const QString& message) { error_line->setText(message); }

// Tries to open the chosen source and returns true only with a provider in hand. Each early return
// leaves `provider` and the settings as they were, so a failed attempt doesn't replace the
// remembered file, driver or certificate.
bool DigitalSignDialog::unlock()
{
    storage::Settings& settings = *window_.libraries().user_settings();
    const QString data = source->currentData().toString();
    std::shared_ptr<signing::SigningProvider> opened;
    if (data == TOKEN_SOURCE) {
        const QString module = driver->text().trimmed();
        if (module.isEmpty()) {
            fail_(QStringLiteral("Choose the token's driver (ask IT where its PKCS#11 DLL is)."));
            return false;
        }
        const QString entered = pin->text();
        // The field is emptied before the attempt, so the PIN must be typed again after a failure
        // and doesn't stay in the dialog after success. The password below is handled the same
        // way.
        pin->clear();
        try {
            opened = std::make_shared<signing::Pkcs11Provider>(module, entered);
        } catch (const PdfError& e) {
            fail_(e.message());
            return false;
        }
        // Remembered only now that the driver has opened, so the next dialog starts with one that
        // worked.
        settings.pkcs11_module = module;
    } else if (data == FILE_SOURCE) {
        const QString path = certificate->text().trimmed();
        if (path.isEmpty()) {
            fail_(QStringLiteral("Choose your certificate file."));
            return false;
        }
        const QString entered = password->text();
        password->clear();
        try {
            opened = std::make_shared<signing::Pkcs12Provider>(path, entered);
        } catch (const PdfError& e) {
            fail_(e.message());
            return false;
        }
        settings.last_certificate = path;
    } else {
        try {
            // Neither marker matched, so `data` is the thumbprint stored with the list entry, and
            // no password is asked for here.
            opened = std::make_shared<signing::WindowsStoreProvider>(data);
        } catch (const PdfError& e) {
            fail_(e.message());
            return false;
        }
        settings.last_windows_certificate = data;
    }
    settings.sign_reason = reason->text().trimmed();
    settings.sign_location = location->text().trimmed();
    // Set once nothing above can fail any more; the message of an earlier failed try is then
    // removed.
    provider = std::move(opened);
    error_line->clear();
    return true;
}

void DigitalSignDialog::accept()
{
    // Both the button and the Enter key end here, so the dialog can't be accepted without an
    // opened provider. The base call needs its class name, or this method would call itself.
    if (unlock())
        QDialog::accept();
}

}  // namespace vivuruzoriz
