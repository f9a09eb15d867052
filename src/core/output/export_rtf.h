#pragma once
// The program's own Rich Text writer: a paragraph per text block with its fonts, sizes,
// colours, bold and italics, and the pictures; the page layout isn't kept.
#include "core/mupdf/structured_text.h"
#include "core/output/export.h"

#include <QHash>
#include <QList>
#include <QString>

#include <array>

namespace vivuruzoriz::output {

// RTF text: \ { } escaped, tabs as \tab, other control characters dropped, everything
// beyond ASCII as \u with its UTF-16 units.
QString rtf_escape(const QString& text);

// The font's name without a subset tag, cut at its first comma and then its first hyphen
// (ABCDEF+Arial,Bold and Arial-BoldMT give Arial); Helvetica when nothing is left.
QString clean_font_name(const QString& name);

class RtfBuilder {
public:
    // The font's number, given in order of first use; the family word comes from the
    // flags of its first use.
    int font(const QString& name, int flags);
    // 0 for black, else the colour's number from 1 upward in order of first use.
    int color(quint32 srgb);
    void append(const QString& piece) { body_ += piece; }
    QString document() const;

private:
    QList<std::pair<QString, QString>> fonts_;  // name, family word
    QHash<QString, int> font_numbers_;
    QList<quint32> colors_;
    QString body_;
};

// A picture paragraph, or empty when the block carries no picture data.
QString rtf_image(const mupdf::PageBlock& block, double max_width);

QString export_rtf(mupdf::Document& doc, const QList<int>& pages, const QString& target,
                   const ExportOptions& options = {}, const Progress& progress = {});

}  // namespace vivuruzoriz::output
