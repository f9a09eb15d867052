#pragma once
// Adding, changing and removing the links of pages, each change one undo step.
#include "ui/services/roles.h"

#include <QRectF>

namespace vivuruzoriz {

class MarkupController;
using LinkEditingRoles = Roles<DocumentSteps, UserMessages, PageSelection, UserLibraries, FeatureActions>;

// Asks for a box on a page, or a click on a link (picked through `markup`), then opens the
// link dialog for it.
void link_tool(LinkEditingRoles window, MarkupController& markup);
// The link dialog for the link whose area holds the box's centre (the smallest such), or
// for a new link in the box; box in unrotated page coordinates.
void _link_at_box(LinkEditingRoles window, int page, const QRectF& box);
// Remove Links: every link of the pages the user names goes as one step.
void remove_links_dialog(LinkEditingRoles window);

// Takes over the window's act_add_link and act_remove_links.
void install_link_editing(LinkEditingRoles window, MarkupController& markup);

}  // namespace vivuruzoriz
