#pragma once
// A feature's own actions: made by the window (so its shortcuts and menus know them), and
// the rows of the window's table of command actions that the feature owns, asked for by
// name. A feature is the folder its code sits in (src/ui/<feature>/), read from the file
// that asks, so it cannot ask as another.
#include <QKeySequence>
#include <QString>

#include <functional>
#include <source_location>
#include <string_view>
#include <utility>

class QAction;

namespace vivuruzoriz {

// The feature folder a source file sits in ("pages" for src/ui/pages/page_commands.cpp);
// empty outside src/ui/.
constexpr std::string_view feature_of_file(std::string_view path)
{
    constexpr std::string_view UI = "src/ui/";
    const std::size_t at = path.rfind(UI);
    if (at == std::string_view::npos)
        return {};
    path.remove_prefix(at + UI.size());
    const std::size_t end = path.find('/');
    return end == std::string_view::npos ? std::string_view{} : path.substr(0, end);
}

class FeatureActions {
public:
    virtual ~FeatureActions() = default;

    // The action of the table row `id`, which the asking feature must own: a name the table
    // lacks, or a row of another feature, stops the program the first time a window is built.
    QAction* action(const char* id, std::source_location asker = std::source_location::current())
    {
        return owned_action(feature_of_file(asker.file_name()), id);
    }
    // Replaces whatever the row's action did with the feature's command (same owner rule).
    void bind_command(const char* id, std::function<void()> slot,
                      std::source_location asker = std::source_location::current())
    {
        bind_command(action(id, asker), std::move(slot));
    }
    // What action() asks: the row `id` for the feature `feature`.
    virtual QAction* owned_action(std::string_view feature, const char* id) = 0;

    // A new action of the window; enabled_with_doc: enabled only while a document is shown.
    virtual QAction* make_action(const QString& text, std::function<void()> slot, const QKeySequence& shortcut = {},
                                 bool enabled_with_doc = false) = 0;
    virtual QAction* make_separator() = 0;
    // Replaces whatever the action did with the feature's command.
    virtual void bind_command(QAction* action, std::function<void()> slot) = 0;
    // The action is enabled only while a document is shown.
    virtual void enable_with_document(QAction* action) = 0;
};

}  // namespace vivuruzoriz
