#pragma once
// The tab bar of a main window: one tab per open document.
#include <QTabBar>

namespace vivuruzoriz {

class Document;

class DocumentTabs : public QTabBar {
    Q_OBJECT

public:
    explicit DocumentTabs(QWidget* parent = nullptr);

    // The tab's document, or null for an index outside the bar.
    Document* document(int index) const;
    // The tab whose data is that very document, or -1.
    int index_of(const Document* doc) const;
    void insert_document(int index, Document* doc, const QString& text, const QString& tooltip);
};

}  // namespace vivuruzoriz
