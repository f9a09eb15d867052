#pragma once
// Adding, changing and removing the links of pages, each change one undo step.
#include <QRectF>

namespace vivuruzoriz {

class MarkupController;
class WindowServices;

// Asks for a box on a page, or a click on a link (picked through `markup`), then opens the
// link dialog for it.
void link_tool(WindowServices& window, MarkupController& markup);
// The link dialog for the link whose area holds the box's centre (the smallest such), or
// for a new link in the box; box in unrotated page coordinates.
void _link_at_box(WindowServices& window, int page, const QRectF& box);
// Remove Links: every link of the pages the user names goes as one step.
void remove_links_dialog(WindowServices& window);

// Takes over the window's act_add_link and act_remove_links.
void install_link_editing(WindowServices& window, MarkupController& markup);

}  // namespace vivuruzoriz
