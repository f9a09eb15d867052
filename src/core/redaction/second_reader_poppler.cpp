// poppler's half of the second reader, built as a module of its own that the program
// opens the first time a file is read twice (second_reader.cpp): poppler and the NSS
// libraries it brings are then mapped by no start that never needs them.
#include "core/redaction/second_reader.h"

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>
#include <poppler-version.h>

#include <memory>
#include <mutex>
#include <string>

namespace vivuruzoriz {
namespace {

// poppler reports through one process-wide function: its messages go to the reading that
// runs now (one at a time), never to standard error.
std::mutex reading_lock;
std::string* last_message = nullptr;

void keep_message(const std::string& message, void*)
{
    if (last_message)
        *last_message = message;
}

QString text_of(const poppler::ustring& text)
{
    const poppler::byte_array utf8 = text.to_utf8();
    return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
}

SecondReading read(const QByteArray& pdf)
{
    const std::lock_guard<std::mutex> hold(reading_lock);
    std::string message;
    last_message = &message;
    poppler::set_debug_error_function(&keep_message, nullptr);
    SecondReading out;
    try {
        std::unique_ptr<poppler::document> doc(poppler::document::load_from_raw_data(pdf.constData(), int(pdf.size())));
        if (!doc) {
            out.error = message.empty() ? QStringLiteral("The file could not be opened.") : QString::fromStdString(message);
        } else if (doc->is_locked()) {
            out.error = QStringLiteral("The file needs a password.");
        } else {
            QStringList pages;
            const int n = doc->pages();
            for (int i = 0; i < n; ++i) {
                std::unique_ptr<poppler::page> page(doc->create_page(i));
                pages.append(page ? text_of(page->text(poppler::rectf())) : QString());
            }
            out.pages = pages;
        }
    } catch (const std::exception& e) {
        out.pages.reset();
        out.error = QString::fromLocal8Bit(e.what());
    }
    last_message = nullptr;
    return out;
}

}  // namespace
}  // namespace vivuruzoriz

extern "C" __attribute__((visibility("default"))) void vivuruzoriz_second_read(const QByteArray& pdf,
                                                                               vivuruzoriz::SecondReading& out)
{
    out = vivuruzoriz::read(pdf);
}

extern "C" __attribute__((visibility("default"))) void vivuruzoriz_second_version(QString& out)
{
    out = QString::fromStdString(poppler::version_string());
}
