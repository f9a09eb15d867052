#pragma once
// The recognized words of some pages, written as one undo step: redo writes them as
// invisible text, undo takes the text layer off those pages again.
#include "core/recognition/ocr.h"
#include "ui/commands/window_command.h"

#include <QList>

namespace vivuruzoriz {


class OcrTextCommand : public WindowCommand {
public:
    // Recognition ran beforehand, on a copy; pages without words are left out.
    OcrTextCommand(WindowCommandRoles window, const ocr::PageWords& words);

    const ocr::PageWords& words() const { return words_; }
    int word_count() const;

protected:
    void apply_redo() override;
    void apply_undo() override;
    void notify() override;

private:
    ocr::PageWords words_;
};

}  // namespace vivuruzoriz
