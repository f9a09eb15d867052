/*
 * Fills the preference widgets from the window's shared settings, and copies them back only when
 * _save runs. The constructor builds the page list, then the stacked pages in the same order, and
 * lay_out_ ties the list's rows to the stack's indexes. Work that belongs to other subsystems goes
 * through the hooks in preferences_services, which the two install functions fill and which may
 * still be empty when the dialog uses them. The reading page also keeps track of which voices were
 * stored or picked, so that a default merely on display isn't saved as a choice. A voice trial
 * lives in _trial, is polled by a timer, and is stopped when the dialog ends.
 */
#include "ui/shell/preferences_dialog.h"

#include "core/base/errors.h"
#include "core/speech/audio_output.h"
#include "core/signing/digital.h"
#include "core/signing/providers/pkcs12.h"
#include "core/storage/settings.h"
#include "ui/markup/text_format.h"
#include "ui/recognition/extras_ui.h"
#include "ui/services/icons.h"
#include "ui/shell/auto_saver.h"
#include "ui/shell/main_window.h"
#include "ui/shell/platform_shell.h"
#include "ui/services/window_dialogs.h"
#include "ui/viewer/page_view.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHostInfo>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QListWidgetItem>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace vivuruzoriz {

// The first string of a pair is the value kept in the settings, the second the text shown;
// changing a first string orphans settings already saved with it.
const QList<std::pair<QString, QString>> PreferencesDialog::THEMES{
    {QStringLiteral("system"), QStringLiteral("Follow System Setting")},
    {QStringLiteral("light"), QStringLiteral("Light")},
    {QStringLiteral("dark"), QStringLiteral("Dark")},
};

// The keys are compared literally in make_reading_page_, update_voice_rows_ and try_voice.
// "windows" stands for the system's own voice on other platforms too; just the label differs
// there.
const QList<std::pair<QString, QString>> PreferencesDialog::ENGINES{
    {QStringLiteral("auto"), QStringLiteral("Automatic: Kokoro if this computer runs it smoothly, otherwise Piper")},
    {QStringLiteral("kokoro"), QStringLiteral("Kokoro: the most natural voices (needs a fast computer)")},
    {QStringLiteral("piper"), QStringLiteral("Piper: very good voices, fast on any computer")},
#ifdef Q_OS_WIN
    {QStringLiteral("windows"), QStringLiteral("Windows voices")},
#else
    {QStringLiteral("windows"), QStringLiteral("System voice (espeak-ng)")},
#endif
};

QString date_sample(const char* pattern, const std::tm& when)
{
    // strftime returns 0 when the result doesn't fit, which gives an empty string here rather than
    // a cut one. Its output is in the locale's encoding, hence fromLocal8Bit.
    char buffer[128];
    const size_t n = std::strftime(buffer, sizeof buffer, pattern, &when);
    return QString::fromLocal8Bit(buffer, qsizetype(n));
}

QString time_sample(const char* pattern, const std::tm& when)
{
    // Both patterns start with the hour; only its leading zero goes.
    QString text = date_sample(pattern, when);
    // "09:05 AM" becomes "9:05 AM" and "00:30" becomes "0:30", while "10:15" keeps both digits.
    if (text.size() >= 2 && text[0] == QLatin1Char('0') && text[1].isDigit())
        text.remove(0, 1);
    return text;
}

PreferencesServices& preferences_services()
{
    // One set of hooks serves the whole program, so a hook set here affects dialogs opened later
    // from other windows as well.
    static PreferencesServices services;
    return services;
}

void install_preference_voices()
{
    // Hooks already given (by tests) stay.
    PreferencesServices& services = preferences_services();
    if (!services.voices)
        services.voices = installed_voices;
    if (!services.speak)
        services.speak = [](const VoiceChoice& choice, const QString& sentence) -> std::unique_ptr<TrialSpeaker> {
            // The trial speaker gets a function that opens audio at a given rate, not an output
            // opened in advance.
            return make_trial_speaker(choice, sentence, [](int rate) { return speech::open_system_audio(rate); });
        };
    if (!services.reset_speaker)
        services.reset_speaker = [] { ExtrasUi::reset_speaker(); };
}

void install_preference_services()
{
    // Hooks already given (by tests) stay.
    PreferencesServices& services = preferences_services();
    if (!services.certificate_names)
        services.certificate_names = [](MainWindow& window) {
            // A window without a store reports no names, which _refresh_certs shows as its
            // "(none…)" line.
            return window.trust_store ? window.trust_store->names() : QStringList{};
        };
    if (!services.import_certificate)
        services.import_certificate = [](MainWindow& window, const QString& path) {
            // _import_cert catches this and shows the sentence to the user, so it names the file
            // they chose.
            if (!window.trust_store)
                throw PdfError(QStringLiteral("%1 can't be imported: this window has no trusted-certificate store.")
                                   .arg(QFileInfo(path).fileName()));
            // If the import throws, the loop below is skipped and the signature results on display
            // stay as they were.
            window.trust_store->import_certificate(path);
            // Signatures already checked are checked again against the new anchor.
            for (MainWindow* w : MainWindow::open_windows()) {
                if (w->session())
                    w->check_signatures();
            }
        };
    // The minutes argument is ignored: apply_settings takes no value, so the new period has to be
    // in the settings before this hook is called, as _save arranges.
    if (!services.apply_autosave)
        services.apply_autosave = [](MainWindow& window, int) {
            // Every window sharing these settings takes the new period.
            QList<MainWindow*> windows = MainWindow::open_windows();
            // The calling window may be absent from the open list; adding it makes sure its own
            // auto-saver is reached, and the check keeps it from being handled twice.
            if (!windows.contains(&window))
                windows.append(&window);
            for (MainWindow* w : windows) {
                if (w->settings == window.settings && w->autosave)
                    w->autosave->apply_settings();
            }
        };
}

namespace {

// Chooses the entry whose data is value, else the first one.
void choose(QComboBox* box, const QString& value)
{
    // findData gives -1 for a value that isn't listed. Falling back to the first entry means a
    // later Save stores that entry in place of the unlisted value; an empty box stays without a
    // selection.
    const int at = box->findData(value);
    box->setCurrentIndex(at >= 0 ? at : (box->count() > 0 ? 0 : -1));
}

// Needs a page that already has a layout, as page_ provides. The box comes back without one, and
// callers install the form or row they need.
QGroupBox* group(const QString& title, QWidget* page)
{
    auto* box = new QGroupBox(title, page);
    page->layout()->addWidget(box);
    return box;
}

}  // namespace

// Appends to the stack, so the order of calls decides the page's index. The stack must exist
// already, and lay_out_ relies on the layout being a QVBoxLayout. The key is used for the object
// name alone, not for finding the page.
QWidget* PreferencesDialog::page_(const char* key)
{
    auto* page = new QWidget(stack);
    page->setObjectName(QStringLiteral("preferences_") + QLatin1String(key));
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    stack->addWidget(page);
    return page;
}

// The window is dereferenced throughout, so it must not be null; it also serves as the parent when
// none is given. make_page_list_ has to come first because it creates the stack, and the page
// calls must follow the order of PAGES: a list row is used directly as a stack index.
PreferencesDialog::PreferencesDialog(MainWindow* window_, QWidget* parent)
    : QDialog(parent ? parent : window_), window(window_)
{
    setWindowTitle(QStringLiteral("Preferences"));
    resize(640, 440);
    const storage::Settings& s = *window->settings;
    make_page_list_();
    make_general_page_(s);
    make_appearance_page_(s);
    make_performance_page_(s);
    make_documents_page_(s);
    make_signatures_page_(s);
    make_reading_page_(s);
    make_updates_page_(s);
    lay_out_();
}

void PreferencesDialog::make_page_list_()
{
    pages = new QListWidget(this);
    pages->setObjectName(QStringLiteral("preferencePages"));
    pages->setIconSize(QSize(16, 16));
    pages->setSpacing(1);
    stack = new QStackedWidget(this);
    for (const PageInfo& info : PAGES) {
        auto* item = new QListWidgetItem(fa::icon(QLatin1String(info.icon)), QLatin1String(info.label), pages);
        Q_UNUSED(item);
    }
    // Measured after the items are in, since the width hint comes from their icons and labels.
    pages->setFixedWidth(pages->sizeHintForColumn(0) + 28);
}

void PreferencesDialog::make_general_page_(const storage::Settings& s)
{
    QWidget* general = page_("general");
    auto* you = new QFormLayout(group(QStringLiteral("You"), general));
    // Widgets made here without a parent are adopted by the group box once they are added to its
    // layout, so Qt deletes them with the dialog.
    user_name = new QLineEdit(s.user_name);
    user_name->setPlaceholderText(QStringLiteral("For stamps ({user}) and comments"));
    user_name->setToolTip(
        QStringLiteral("Shown on stamps ({user}) and as the author of comments; empty = your Windows name"));
    you->addRow(QStringLiteral("Your name:"), user_name);
    company_name = new QLineEdit(s.company_name);
    company_name->setPlaceholderText(QStringLiteral("For stamps ({company}); blank = none"));
    company_name->setToolTip(QStringLiteral("Shown on the Company Confidential stamp and on stamps with {company}; "
                                            "nothing is written when it's blank"));
    you->addRow(QStringLiteral("Company name:"), company_name);
    // One moment is taken for both boxes, so their samples belong together. Each entry shows that
    // moment as text and carries the strftime pattern as data; "%H:%M" might read "9:05", but the
    // pattern is what gets saved.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    date_format = new QComboBox;
    for (const char* pattern : DATE_FORMATS)
        date_format->addItem(date_sample(pattern, local), QLatin1String(pattern));
    choose(date_format, s.date_format);
    you->addRow(QStringLiteral("Date format:"), date_format);
    time_format = new QComboBox;
    for (const char* pattern : TIME_FORMATS)
        time_format->addItem(time_sample(pattern, local), QLatin1String(pattern));
    choose(time_format, s.time_format);
    you->addRow(QStringLiteral("Time format:"), time_format);

    QGroupBox* profile_group = group(QStringLiteral("Profile folder"), general);
    profile_group->setToolTip(
        QStringLiteral("Your settings, signatures and stamps; it roams with your Windows profile"));
    auto* profile_layout = new QVBoxLayout(profile_group);
    profile_path = new QLabel(QDir::toNativeSeparators(window->profile.root));
    profile_path->setWordWrap(true);
    profile_path->setTextInteractionFlags(Qt::TextSelectableByMouse);
    profile_layout->addWidget(profile_path);
    auto* open_folder = new QPushButton(QStringLiteral("Open Folder"));
    connect(open_folder, &QPushButton::clicked, this,
            [this] { QDesktopServices::openUrl(QUrl::fromLocalFile(window->profile.root)); });
    auto* open_row = new QHBoxLayout;
    open_row->addWidget(open_folder);
    open_row->addStretch(1);
    profile_layout->addLayout(open_row);

    PlatformShell& shell = platform_shell();
    // Where the shell reports nothing available, as the base class does, the group is left out and
    // default_app stays null.
    if (shell.available()) {
        auto* files_layout = new QHBoxLayout(group(QStringLiteral("PDF files"), general));
#ifdef Q_OS_WIN
        const QString make_text = QStringLiteral("Make VivuruzoRIZ the Default App for PDF Files…");
#else
        const QString make_text = QStringLiteral("Make VivuruzoRIZ the Default App for PDF Files");
#endif
        default_app = new QPushButton(make_text);
        // An unknown answer counts as "not the default", which leaves the button usable.
        if (shell.is_default().value_or(false)) {
            default_app->setText(QStringLiteral("VivuruzoRIZ Opens PDF Files"));
            default_app->setEnabled(false);
        }
        connect(default_app, &QPushButton::clicked, this, [this] { platform_shell().make_default(window); });
        files_layout->addWidget(default_app);
        files_layout->addStretch(1);
    }
}

void PreferencesDialog::make_appearance_page_(const storage::Settings& s)
{
    QWidget* appearance = page_("appearance");
    auto* display = new QFormLayout(group(QStringLiteral("Display"), appearance));
    theme = new QComboBox;
    for (const auto& [key, label] : THEMES)
        theme->addItem(label, key);
    choose(theme, s.theme);
    display->addRow(QStringLiteral("Theme:"), theme);
}

void PreferencesDialog::make_performance_page_(const storage::Settings& s)
{
    QWidget* performance = page_("performance");
    auto* memory = new QFormLayout(group(QStringLiteral("Memory and speed"), performance));
    page_cache = new QSpinBox;
    // The range goes in before the value: a QSpinBox starts at 0 to 99 and would cut a stored 500
    // down to 99. A stored value outside 50 to 4000 is pulled to the nearer end, and Save then
    // writes that.
    page_cache->setRange(50, 4000);
    page_cache->setSingleStep(50);
    page_cache->setSuffix(QStringLiteral(" MB"));
    page_cache->setValue(s.page_cache_mb);
    page_cache->setToolTip(QStringLiteral(
        "Pages already drawn are kept so going back to them is instant. More keeps more pages (useful at high "
        "zoom); less uses less memory. The pages on screen always stay."));
    memory->addRow(QStringLiteral("Keep rendered pages up to:"), page_cache);
    font_previews = new QCheckBox(QStringLiteral("Show fonts in their own typeface in font lists"));
    font_previews->setChecked(s.font_previews);
    font_previews->setToolTip(QStringLiteral(
        "Off: the font lists show just the names (quicker, uses less memory). Text on the page always shows in "
        "its own font."));
    memory->addRow(font_previews);
}

void PreferencesDialog::make_documents_page_(const storage::Settings& s)
{
    QWidget* documents = page_("documents");
    auto* recovery = new QFormLayout(group(QStringLiteral("Recovery"), documents));
    autosave = new QSpinBox;
    autosave->setRange(0, 60);
    autosave->setSuffix(QStringLiteral(" min"));
    // Shown in place of the number at the range's minimum, so 0 reads "Off" rather than "0 min".
    autosave->setSpecialValueText(QStringLiteral("Off"));
    autosave->setValue(s.autosave_minutes);
    autosave->setToolTip(QStringLiteral(
        "While a document has unsaved changes, keep a recovery copy on this computer, offered back if VivuruzoRIZ "
        "closes unexpectedly."));
    recovery->addRow(QStringLiteral("Auto-save for recovery every:"), autosave);
}

void PreferencesDialog::make_signatures_page_(const storage::Settings& s)
{
    QWidget* signatures = page_("signatures");
    auto* digital = new QFormLayout(group(QStringLiteral("Digital signatures"), signatures));
    timestamp_url = new QLineEdit(s.timestamp_url);
    timestamp_url->setPlaceholderText(QStringLiteral("e.g. http://timestamp.digicert.com (empty = none)"));
    digital->addRow(QStringLiteral("Timestamp server:"), timestamp_url);
    auto* trusted_label =
        new QLabel(QStringLiteral("Trusted certificates (e.g. your company's certificate authority):"));
    trusted_label->setWordWrap(true);
    digital->addRow(trusted_label);
    certificates = new QListWidget;
    certificates->setMaximumHeight(90);
    digital->addRow(certificates);
    auto* import_button = new QPushButton(QStringLiteral("Import Certificate…"));
    connect(import_button, &QPushButton::clicked, this, &PreferencesDialog::_import_cert);
    auto* import_row = new QHBoxLayout;
    import_row->addWidget(import_button);
    import_row->addStretch(1);
    digital->addRow(import_row);
    trust_windows_roots = new QCheckBox(QStringLiteral("Also trust the certificates Windows trusts"));
    trust_windows_roots->setToolTip(
        QStringLiteral("The root certificates in Windows' certificate store, e.g. your company's CA"));
    trust_windows_roots->setChecked(s.trust_windows_roots);
    digital->addRow(trust_windows_roots);
#ifndef Q_OS_WIN
    // Only the row is hidden. The checkbox still exists and holds the stored value, so _save can
    // read it on every platform and writes the setting back unchanged.
    digital->setRowVisible(trust_windows_roots, false);
#endif
    _refresh_certs();
}

// Read Out Loud: the engines and voices found on this computer.
void PreferencesDialog::make_reading_page_(const storage::Settings& s)
{
    QWidget* reading = page_("reading");
    auto* read_form = new QFormLayout(group(QStringLiteral("Read Out Loud"), reading));
    PreferencesServices& services = preferences_services();
    // Without a voices hook the catalog is empty: the engine box gets no entries and the voice
    // rows stay hidden, a state shown_choice and try_voice both handle.
    const VoiceCatalog catalog = services.voices ? services.voices() : VoiceCatalog{};
    const bool have_piper = !catalog.piper_voices.isEmpty();
    engine = new QComboBox;
    engine->setMinimumContentsLength(22);
    for (const auto& [key, label] : ENGINES) {
        // "auto" is offered only when both Kokoro and Piper can be used, since it decides between
        // them. With Piper voices alone, the box lists "piper" but not "auto", and a stored "auto"
        // falls back to the first engine listed.
        const bool listed = (key == QStringLiteral("auto") && catalog.kokoro_available && have_piper) ||
                            (key == QStringLiteral("kokoro") && catalog.kokoro_available) ||
                            (key == QStringLiteral("piper") && have_piper) ||
                            (key == QStringLiteral("windows") && catalog.windows);
        if (listed)
            engine->addItem(label, key);
    }
    choose(engine, s.read_aloud_engine);
    read_form->addRow(QStringLiteral("Voice engine:"), engine);
    if (!catalog.neural_problem.isEmpty()) {
        auto* problem = new QLabel(catalog.neural_problem);
        problem->setWordWrap(true);
        read_form->addRow(QString(), problem);
    }
    // Called for the three engine keys whether or not they have voices, so voice_boxes always
    // holds the same keys; a box without entries is kept out of sight by update_voice_rows_.
    const auto add_voices = [&](const QString& key, const QString& label,
                                const QList<std::pair<QString, QString>>& voices) {
        auto* box = new QComboBox;
        for (const auto& [code, name] : voices)
            box->addItem(name, code);
        // Without a stored voice the box shows the one that really speaks: the engine's default.
        const QString stored = s.read_aloud_voices.value(key).toString();
        // A stored voice counts only if it is still listed. If it has gone, the key stays out of
        // stored_voices_, and reading_choice drops it unless the user picks a voice in that box.
        if (box->findData(stored) >= 0 && !stored.isEmpty()) {
            stored_voices_ << key;
            choose(box, stored);
        } else {
            choose(box, catalog.default_voices.value(key));
        }
        // Connected after the initial choice above, so filling the box doesn't count as a pick by
        // the user.
        connect(box, &QComboBox::currentIndexChanged, this, [this, key] {
            if (!picked_voices_.contains(key))
                picked_voices_ << key;
        });
        voice_boxes.insert(key, box);
        read_form->addRow(label, box);
        voice_rows_.insert(key, box);
    };
    QList<std::pair<QString, QString>> windows_voices;
    // These voices have just a name, which serves as both the stored value and the text shown.
    for (const QString& name : catalog.windows_voices.value_or(QStringList{}))
        windows_voices.append({name, name});
    add_voices(QStringLiteral("kokoro"), QStringLiteral("Kokoro voice:"),
               catalog.kokoro_available ? catalog.kokoro_voices : QList<std::pair<QString, QString>>{});
    add_voices(QStringLiteral("piper"), QStringLiteral("Piper voice:"), catalog.piper_voices);
#ifdef Q_OS_WIN
    add_voices(QStringLiteral("windows"), QStringLiteral("Windows voice:"), windows_voices);
#else
    add_voices(QStringLiteral("windows"), QStringLiteral("System voice:"), windows_voices);
#endif
    rate = new QSpinBox;
    rate->setRange(-10, 10);
    rate->setValue(std::clamp(s.read_aloud_rate, -10, 10));
    rate->setToolTip(QStringLiteral("-10 slowest, 0 normal, 10 fastest"));
    auto* try_button = new QPushButton(QStringLiteral("Try Voice"));
    connect(try_button, &QPushButton::clicked, this, &PreferencesDialog::try_voice);
    auto* rate_row = new QHBoxLayout;
    rate_row->addWidget(rate);
    rate_row->addStretch(1);
    rate_row->addWidget(try_button);
    read_form->addRow(QStringLiteral("Speed:"), rate_row);
    trial_note = new QLabel;
    trial_note->setWordWrap(true);
    trial_note->setObjectName(QStringLiteral("trialNote"));
    read_form->addRow(QString(), trial_note);
    read_form->setRowVisible(trial_note, false);
    // A trial that has to speak with another voice, or fails, says so here.
    trial_timer_ = new QTimer(this);
    trial_timer_->setInterval(300);
    // Polls the running trial, because its notice can turn up some time after try_voice has
    // returned. The timer stops itself once there is no trial or the speech has ended.
    connect(trial_timer_, &QTimer::timeout, this, [this, read_form] {
        if (!_trial) {
            trial_timer_->stop();
            return;
        }
        // The notice is taken before the speaking check below, so one left by a trial that has
        // just ended or failed is still shown on this last tick.
        if (const QString notice = _trial->take_notice(); !notice.isEmpty()) {
            trial_note->setText(notice);
            read_form->setRowVisible(trial_note, true);
        }
        if (!_trial->speaking())
            trial_timer_->stop();
    });
    connect(engine, &QComboBox::currentIndexChanged, this, [this] { update_voice_rows_(); });
    // The engine was chosen before the signal was connected, so the first set of rows has to be
    // worked out by hand.
    update_voice_rows_();
}

void PreferencesDialog::make_updates_page_(const storage::Settings& s)
{
    QWidget* updates = page_("updates");
    auto* update_form = new QFormLayout(group(QStringLiteral("Updates"), updates));
    check_updates = new QCheckBox(QStringLiteral("Check for updates on startup"));
    check_updates->setToolTip(QStringLiteral("A quiet check in the background soon after VivuruzoRIZ starts"));
    check_updates->setChecked(s.check_updates_on_start);
    update_form->addRow(check_updates);
    update_every = new QSpinBox;
    update_every->setRange(0, 365);
    update_every->setSuffix(QStringLiteral(" days"));
    // As with auto-save, the minimum has its own text: 0 days reads "Never".
    update_every->setSpecialValueText(QStringLiteral("Never"));
    update_every->setValue(s.update_every_days);
    update_every->setToolTip(
        QStringLiteral("While VivuruzoRIZ is running. Help ▸ Check for Updates works any time."));
    update_form->addRow(QStringLiteral("Check for updates every:"), update_every);
    auto* check_now = new QPushButton(QStringLiteral("Check Now"));
    connect(check_now, &QPushButton::clicked, this, [this] { window->check_for_updates(); });
    auto* check_row = new QHBoxLayout;
    check_row->addWidget(check_now);
    check_row->addStretch(1);
    update_form->addRow(check_row);
}

// The pages' stretch, the Save and Cancel buttons, and the page shown first.
void PreferencesDialog::lay_out_()
{
    // Added after the groups are in place, so the spare height collects below them and the groups
    // stay at the top. The cast holds because page_ gives each page a QVBoxLayout.
    for (int i = 0; i < stack->count(); ++i)
        static_cast<QVBoxLayout*>(stack->widget(i)->layout())->addStretch(1);

    save_button = new QPushButton(QStringLiteral("Save"));
    // Makes Enter in the dialog's fields press Save.
    save_button->setDefault(true);
    cancel_button = new QPushButton(QStringLiteral("Cancel"));
    connect(save_button, &QPushButton::clicked, this, &PreferencesDialog::_save);
    connect(cancel_button, &QPushButton::clicked, this, &QDialog::reject);

    auto* body = new QHBoxLayout;
    body->addWidget(pages);
    body->addWidget(stack, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(save_button);
    buttons->addWidget(cancel_button);
    auto* outer = new QVBoxLayout(this);
    outer->addLayout(body, 1);
    outer->addLayout(buttons);

    connect(pages, &QListWidget::currentRowChanged, this, [this](int row) {
        // The list reports -1 when no row is current; the page on show and the remembered one are
        // then kept.
        if (row < 0)
            return;
        stack->setCurrentIndex(row);
        _last_page = row;
    });
    // Set after the connection above, so that this call also switches the stack. _last_page is
    // static and brings a new dialog back to the page last viewed in this run; the clamp keeps the
    // index within PAGES.
    pages->setCurrentRow(std::clamp(_last_page, 0, int(PAGES.size()) - 1));
}

// Covers a dialog destroyed without passing through done, which otherwise has already stopped and
// released the trial.
PreferencesDialog::~PreferencesDialog()
{
    if (_trial)
        _trial->stop();
}

// Shows the voice boxes that matter for the chosen engine: "auto" brings up Kokoro and Piper,
// another engine just its own. A box without voices stays hidden even then, and with no engine
// chosen none is shown.
void PreferencesDialog::update_voice_rows_()
{
    const QString chosen = engine->currentData().toString();
    QStringList shown;
    if (chosen == QStringLiteral("auto"))
        shown = {QStringLiteral("kokoro"), QStringLiteral("piper")};
    else if (!chosen.isEmpty())
        shown = {chosen};
    // Finds the form through the engine box's parent, so that box must remain a direct child of
    // the group holding the voice rows. try_voice relies on the same thing.
    auto* form = static_cast<QFormLayout*>(engine->parentWidget()->layout());
    for (auto it = voice_boxes.constBegin(); it != voice_boxes.constEnd(); ++it)
        form->setRowVisible(it.value(), shown.contains(it.key()) && it.value()->count() > 0);
}

VoiceChoice PreferencesDialog::shown_choice() const
{
    VoiceChoice choice;
    // With no engine listed, the stored engine is passed on, so saving on a computer without
    // voices doesn't wipe the setting.
    choice.engine = engine->count() > 0 ? engine->currentData().toString() : window->settings->read_aloud_engine;
    for (auto it = voice_boxes.constBegin(); it != voice_boxes.constEnd(); ++it) {
        // An empty box has no current index and adds no key, rather than an empty voice name.
        if (it.value()->currentIndex() >= 0)
            choice.voices.insert(it.key(), it.value()->currentData().toString());
    }
    choice.rate = rate->value();
    return choice;
}

VoiceChoice PreferencesDialog::reading_choice() const
{
    VoiceChoice choice = shown_choice();
    // keys() returns a separate list, which makes removing entries inside the loop sound. If the
    // Piper box was picked in and the Kokoro box merely shows its default, only the "piper" entry
    // is left.
    for (const QString& key : choice.voices.keys())
        if (!picked_voices_.contains(key) && !stored_voices_.contains(key))
            choice.voices.remove(key);
    return choice;
}

void PreferencesDialog::try_voice()
{
    // The earlier trial is stopped before a new one is made, so pressing the button repeatedly
    // never has two voices talking at once.
    if (_trial) {
        _trial->stop();
        _trial.reset();
    }
    PreferencesServices& services = preferences_services();
    if (!services.speak)
        return;
    VoiceChoice choice = shown_choice();
    // shown_choice fills in the stored engine when the box is empty; that suits saving, but a
    // trial should not ask for an engine that isn't listed here.
    if (engine->count() == 0)
        choice.engine.clear();
    // A system voice trial carries only its own voice entry. Other engines get the reverse: that
    // entry is removed, and the measurement stored under this computer's host name is added, or an
    // empty string if there is none.
    if (choice.engine == QStringLiteral("windows")) {
        const QString voice = choice.voices.value(QStringLiteral("windows")).toString();
        choice.voices = QJsonObject();
        if (!voice.isEmpty())
            choice.voices.insert(QStringLiteral("windows"), voice);
    } else {
        choice.voices.remove(QStringLiteral("windows"));
        choice.measured = window->settings->read_aloud_measured.value(QHostInfo::localHostName()).toString();
    }
    // Clears away the previous trial's note, so that what appears next belongs to this one.
    trial_note->clear();
    static_cast<QFormLayout*>(engine->parentWidget()->layout())->setRowVisible(trial_note, false);
    _trial = services.speak(choice, TRIAL_SENTENCE);
    // The hook may return no speaker; the timer then has nothing to poll and isn't started.
    if (_trial)
        trial_timer_->start();
}

// accept and reject both end up here, so speech stops whether the dialog is saved or cancelled,
// and before exec returns to the caller.
void PreferencesDialog::done(int result)
{
    if (_trial) {
        _trial->stop();
        _trial.reset();
    }
    QDialog::done(result);
}

void PreferencesDialog::_import_cert()
{
    const QStringList files = window_dialogs().open_files(this, QStringLiteral("Import Trusted Certificate"), {},
                                                          QStringLiteral("Certificates (*.cer *.crt *.pem *.der)"));
    // An empty list means the file dialog was cancelled. When several files come back, just the
    // first is imported.
    if (files.isEmpty())
        return;
    PreferencesServices& services = preferences_services();
    try {
        // A missing hook is thrown as an error inside the try block, so it is reported through the
        // same message as a failed import.
        if (!services.import_certificate)
            throw PdfError(QStringLiteral("%1 can't be imported: this copy of VivuruzoRIZ has no trusted-certificate "
                                          "store.")
                               .arg(QFileInfo(files.first()).fileName()));
        services.import_certificate(*window, files.first());
    } catch (const PdfError& e) {
        // PdfError carries a sentence ready to show, while other exceptions offer only the bytes
        // of what(). Both handlers return, so the list is refreshed after a successful import
        // alone.
        window->show_message(QStringLiteral("Import Certificate"), e.message());
        return;
    } catch (const std::exception& e) {
        window->show_message(QStringLiteral("Import Certificate"), QString::fromLocal8Bit(e.what()));
        return;
    }
    _refresh_certs();
}

// Rebuilds the list from scratch, so it can be called again after each import. The placeholder
// line also covers a missing hook.
void PreferencesDialog::_refresh_certs()
{
    certificates->clear();
    PreferencesServices& services = preferences_services();
    const QStringList names = services.certificate_names ? services.certificate_names(*window) : QStringList{};
    if (names.isEmpty())
        certificates->addItem(QStringLiteral("(none: signatures will show as “signer not trusted”)"));
    else
        certificates->addItems(names);
}

// Changes the shared settings in place, then notifies the windows, and writes the file last.
// Comparisons with the old values must come before the matching assignments, or the change would
// go unnoticed.
void PreferencesDialog::_save()
{
    storage::Settings& s = *window->settings;
    s.user_name = user_name->text().trimmed();
    s.company_name = company_name->text().trimmed();
    s.date_format = date_format->currentData().toString();
    s.time_format = time_format->currentData().toString();
    s.timestamp_url = timestamp_url->text().trimmed();
    // Worked out before the next line overwrites the old period; the result is used near the end
    // of the method.
    const bool autosave_changed = s.autosave_minutes != autosave->value();
    s.autosave_minutes = autosave->value();
    s.trust_windows_roots = trust_windows_roots->isChecked();
    s.check_updates_on_start = check_updates->isChecked();
    s.update_every_days = update_every->value();
    s.page_cache_mb = page_cache->value();

    QList<MainWindow*> windows = MainWindow::open_windows();
    // The dialog's own window is included even if the open list lacks it, so it takes the new
    // values along with the others.
    if (!windows.contains(window))
        windows.append(window);
    for (MainWindow* w : windows)
        w->view->set_cache_limit(s.page_cache_mb);

    const QString chosen_theme = theme->currentData().toString();
    // s.theme isn't assigned here; a new theme is handed to the windows through set_theme, and an
    // unchanged one spares them the restyling.
    if (chosen_theme != s.theme) {
        for (MainWindow* w : windows)
            w->set_theme(chosen_theme);
    }

    if (font_previews->isChecked() != s.font_previews) {
        // Stored before the loop because apply_font_previews is given no value.
        s.font_previews = font_previews->isChecked();
        for (MainWindow* w : windows)
            w->text_format->apply_font_previews();
    }

    const VoiceChoice choice = reading_choice();
    // The speaker is reset only when engine, voices or speed differ, so saving other preferences
    // leaves it alone. A stored voice that is no longer listed also counts as a difference, since
    // reading_choice has dropped its key.
    if (choice.engine != s.read_aloud_engine || choice.voices != s.read_aloud_voices ||
        choice.rate != s.read_aloud_rate) {
        s.read_aloud_engine = choice.engine;
        s.read_aloud_voices = choice.voices;
        s.read_aloud_rate = choice.rate;
        if (preferences_services().reset_speaker)
            preferences_services().reset_speaker();
    }

    // An unchanged period keeps its running timer.
    if (autosave_changed && preferences_services().apply_autosave)
        preferences_services().apply_autosave(*window, s.autosave_minutes);
    // Comes after the hooks and window updates, so the file is written once with the final values;
    // accept then closes the dialog by way of done.
    window->save_settings_now();
    accept();
}

void preferences_dialog(MainWindow& window)
{
    // Lives on the stack: exec blocks until the dialog is closed, and its widgets are destroyed on
    // return.
    PreferencesDialog dialog(&window);
    dialog.exec();
}

}  // namespace vivuruzoriz
