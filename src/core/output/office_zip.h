#pragma once
// The ZIP package behind an Office file (Word, PowerPoint), written part by part.
#include <QByteArray>
#include <QString>

struct archive;

namespace vivuruzoriz::output {

class OfficeZip {
public:
    // `kind` names the file in messages ("Word", "PowerPoint"). Throws PdfError when the
    // file can't be made.
    OfficeZip(const QString& path, const QString& kind);
    OfficeZip(const OfficeZip&) = delete;
    OfficeZip& operator=(const OfficeZip&) = delete;
    // Without close() the file is left incomplete (the caller throws it away).
    ~OfficeZip();

    void put(const QString& name, const QByteArray& data);
    void close();

private:
    [[noreturn]] void fail(const QString& why) const;

    struct archive* zip_ = nullptr;
    QString path_;
    QString kind_;
};

}  // namespace vivuruzoriz::output
