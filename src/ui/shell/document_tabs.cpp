/*
 * A tab bar whose tabs carry their document's address as tab data, so the link survives when the
 * user drags tabs into another order. The bar doesn't own the documents: a tab must go before its
 * document does.
 */
#include "ui/shell/document_tabs.h"

#include <QVariant>

namespace vivuruzoriz {

DocumentTabs::DocumentTabs(QWidget* parent) : QTabBar(parent)
{
    setObjectName(QStringLiteral("documentTabs"));
    setTabsClosable(true);
    setMovable(true);
    setDocumentMode(true);
    setExpanding(false);
    setUsesScrollButtons(true);
    setElideMode(Qt::ElideMiddle);
    setContextMenuPolicy(Qt::CustomContextMenu);
}

Document* DocumentTabs::document(int index) const
{
    if (index < 0 || index >= count())
        return nullptr;
    // A tab without data yields 0 and so a null pointer.
    return reinterpret_cast<Document*>(tabData(index).value<quintptr>());
}

int DocumentTabs::index_of(const Document* doc) const
{
    for (int i = 0; i < count(); ++i) {
        if (document(i) == doc)
            return i;
    }
    return -1;
}

void DocumentTabs::insert_document(int index, Document* doc, const QString& text, const QString& tooltip)
{
    // insertTab returns the real position, which can differ from the one asked for: with three
    // tabs, -1 appends and gives 3.
    const int at = insertTab(index, text);
    setTabData(at, QVariant::fromValue(reinterpret_cast<quintptr>(doc)));
    setTabToolTip(at, tooltip);
}

}  // namespace vivuruzoriz
