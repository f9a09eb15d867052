/*
 * Passes calls on the window to the feature objects it holds, so a caller needs only the window.
 * Starting a form has steps of its own: the form is begun first, and its tool pane and centre page
 * follow only if that gave a result. The other calls go straight through `forms` and `signing`,
 * which must be set by then; the redaction holder alone may still be empty.
 */
#include "ui/shell/window_host.h"

#include "core/markup/stamps.h"
#include "core/signing/digital.h"
#include "core/signing/providers/pkcs12.h"
#include "core/signing/visual.h"
#include "core/storage/settings.h"
#include "ui/editing/clipboard_tools.h"
#include "ui/editing/edit_ui.h"
#include "ui/forms/form_controller.h"
#include "ui/forms/form_start.h"
#include "ui/markup/markup_ui.h"
#include "ui/markup/stamp_ui.h"
#include "ui/markup/text_format.h"
#include "ui/shell/tool_panes.h"
#include "ui/output/batch_ui.h"
#include "ui/protection/redaction_commands.h"
#include "ui/protection/security_ui.h"
#include "ui/recognition/extras_ui.h"
#include "ui/recognition/scan_tools.h"
#include "ui/signing/signing_commands.h"
#include "ui/shell/auto_saver.h"
#include "ui/services/document.h"
#include "ui/text/bookmark_tool.h"
#include "ui/shell/view_options.h"

namespace vivuruzoriz {

WindowServices::WindowServices() = default;
WindowServices::~WindowServices() = default;

WindowServices* WindowServices::of(QWidget* widget) { return WindowHost::of(widget); }

// Defined here because a unique_ptr member needs its full type to delete the object, and the
// header only declares those types.
WindowHost::WindowHost() = default;
WindowHost::~WindowHost() = default;

int WindowHost::start_form(bool detect, bool signatures)
{
    const std::optional<int> made = begin_form(*this, *forms, detect, signatures);
    // Without a result the pane and centre page stay as they were; a result of 0 still opens both.
    if (!made)
        return 0;
    tool_panes->open(ToolKey::PREPARE_FORM);
    show_center(ToolKey::PREPARE_FORM);
    return *made;
}

int WindowHost::detect_form_fields(bool signatures, const std::optional<QList<int>>& pages)
{
    // The namespace is needed: unqualified, the name would find this member instead of the free
    // function.
    return vivuruzoriz::detect_form_fields(*this, *forms, signatures, pages);
}

void WindowHost::digitally_sign(bool certify) { signing->digitally_sign(certify); }

bool WindowHost::finish_digital_sign(std::shared_ptr<signing::SigningProvider> provider, int page,
                                     const std::optional<QRectF>& rect, bool show_image,
                                     const std::optional<QString>& target, const QString& certify)
{
    return signing->finish_digital_sign(std::move(provider), page, rect, show_image, target, certify);
}

QList<signing::SignatureStatus> WindowHost::check_signatures() { return signing->check_signatures(); }

void WindowHost::_refresh_marks(const std::optional<QSet<QString>>& select)
{
    if (redaction)
        redaction->refresh_marks(select);
}

}  // namespace vivuruzoriz
