#pragma once
// Optional content (layers): which layers are off, and cutting a layer's marked content out
// of page content.
#include "core/mupdf/document.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>

#include <functional>

namespace vivuruzoriz {

// Object numbers of the layers that are off in the default configuration.
QSet<int> hidden_ocgs(const mupdf::Document& doc);

// Cuts hidden content (layers that are off, and membership dictionaries or visibility
// expressions that do not show) from every page, the forms they draw and the appearances
// of annotations that stay, deletes annotations in hidden layers and removes /OCProperties.
// Returns the items removed.
int remove_hidden_layers(mupdf::Document& doc);

// Cuts the marked content of the given layers, visible or not, from the given pages' own
// content. Returns the blocks cut.
int remove_layer_content(mupdf::Document& doc, const QSet<int>& layers, const QList<int>& pages);

// What stripping one stream gave; `data` is unchanged when nothing was cut.
struct StrippedContent {
    QByteArray data;
    int cuts = 0;
};

// Cuts every block tagged /OC with a property name whose object `hides`, and every Do of
// a name in `hidden_xobjects` outside such blocks. A hidden block without its end is cut
// to the end of the stream: nothing that was hidden may show once layers are gone.
StrippedContent strip_hidden_content(const QByteArray& data, const QHash<QByteArray, int>& properties,
                                     const QSet<QByteArray>& hidden_xobjects, const std::function<bool(int)>& hides);

// The page's content streams, decoded and joined.
QByteArray page_content(const mupdf::Document& doc, int page);

}  // namespace vivuruzoriz
