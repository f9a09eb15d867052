#pragma once
// The change notifications features listen to. The window announces each change once,
// here; a feature that cares connects to the signal instead of being called by another
// feature.
#include "ui/services/tool_key.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <optional>

namespace vivuruzoriz {

class WindowEvents : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    // Another document is shown (a tab switch, an open, the last close), or the shown one
    // was replaced by a reopened file.
    void documentShown();
    // The shown document's pages were added, removed, moved or turned: mapping gives, for
    // each new page, the old page it came from (none for a new page).
    void pagesChanged(const QList<std::optional<int>>& mapping, int focus);
    // Content of these pages changed (drawing, annotations, text).
    void contentChanged(const QSet<int>& pages);
    // Form fields were made, changed or removed on these pages.
    void fieldsDesigned(const QSet<int>& pages);
    // The recognized-text layer of these pages changed.
    void textLayerChanged(const QSet<int>& pages);
    // Redaction marks changed on these pages; select: the marks to select afterwards.
    void marksChanged(const QSet<int>& pages, const std::optional<QSet<QString>>& select = std::nullopt);
    // Comments changed on these pages; select: the item to select afterwards.
    void markupChanged(const QSet<int>& pages, const std::optional<QString>& select = std::nullopt);
    // These form fields' values changed.
    void fieldValuesChanged(const QSet<QString>& names);
    // Links of these pages changed.
    void linksChanged(const QSet<int>& pages);
    // Page labels changed.
    void labelsChanged();
    // What the next save does about protection changed.
    void protectionChanged();
    // The outline changed.
    void bookmarksChanged();
    // The selection in the page view (text, objects or comments) changed.
    void selectionChanged();
    // A tool was chosen or closed (none: the plain view).
    void modeChanged(std::optional<ToolKey> tool);
};

}  // namespace vivuruzoriz
