#pragma once
// Word (.docx) export: each page read in its reading order and written by our own writer.
#include "core/output/export.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace vivuruzoriz::output {

// Writes the pages as a .docx. Progress: "Analyzing the page layout…", then Reading page
// i of n and Writing page i of n. `notes` receives the pages that couldn't be read.
QString export_docx(mupdf::Document& doc, const QList<int>& pages, const QString& target,
                    const ExportOptions& options = {}, const Progress& progress = {}, QStringList* notes = nullptr);

// A note counts pages within the exported ones ("page 2"); this names the document's page
// instead. Numbers outside 1..pages.size() stay.
QString renumber_pages(const QString& message, const QList<int>& pages);

// Reads a page with a word and a picture and writes it as a .docx: what the self-test asks.
void check_word_converter();

}  // namespace vivuruzoriz::output
