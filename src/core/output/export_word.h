#pragma once
// Word (.docx) export through MuPDF's Word writer.
#include "core/output/export.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace vivuruzoriz::output {

// Writes the pages as a .docx. Progress: "Analyzing the page layout…", then Reading page
// i of n and Writing page i of n. `notes` receives the pages that went in only in part.
QString export_docx(mupdf::Document& doc, const QList<int>& pages, const QString& target,
                    const ExportOptions& options = {}, const Progress& progress = {}, QStringList* notes = nullptr);

// A converter message counts pages within the converted file ("page 2"); this names the
// document's page instead. Numbers outside 1..pages.size() stay.
QString renumber_pages(const QString& message, const QList<int>& pages);

// Loads the Word writer and writes a one-page file into memory: what the self-test asks.
void check_word_converter();

}  // namespace vivuruzoriz::output
