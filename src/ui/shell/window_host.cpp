#include "ui/shell/window_host.h"

#include "core/markup/stamps.h"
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
#include "ui/protection/security_ui.h"
#include "ui/recognition/extras_ui.h"
#include "ui/recognition/scan_tools.h"
#include "ui/shell/auto_saver.h"
#include "ui/services/document.h"
#include "ui/text/bookmark_tool.h"
#include "ui/shell/view_options.h"

namespace vivuruzoriz {

const QMap<QString, QString> WindowHost::MARK_NAMES{
    {QStringLiteral("header"), QStringLiteral("header and footer")},
    {QStringLiteral("bates"), QStringLiteral("Bates numbers")},
    {QStringLiteral("watermark"), QStringLiteral("watermark")},
    {QStringLiteral("background"), QStringLiteral("background")},
};
const QMap<QString, QString> WindowHost::MARK_TITLES{
    {QStringLiteral("header"), QStringLiteral("Header & Footer")},
    {QStringLiteral("bates"), QStringLiteral("Bates Numbers")},
    {QStringLiteral("watermark"), QStringLiteral("Watermark")},
    {QStringLiteral("background"), QStringLiteral("Background")},
};

WindowServices::WindowServices() = default;
WindowServices::~WindowServices() = default;

WindowServices* WindowServices::of(QWidget* widget) { return WindowHost::of(widget); }

WindowHost::WindowHost() = default;
WindowHost::~WindowHost() = default;

int WindowHost::start_form(bool detect, bool signatures)
{
    const std::optional<int> made = begin_form(*this, *forms, detect, signatures);
    if (!made)
        return 0;
    tool_panes->open(ToolKey::PREPARE_FORM);
    show_center(ToolKey::PREPARE_FORM);
    return *made;
}

int WindowHost::detect_form_fields(bool signatures, const std::optional<QList<int>>& pages)
{
    return vivuruzoriz::detect_form_fields(*this, *forms, signatures, pages);
}

}  // namespace vivuruzoriz
