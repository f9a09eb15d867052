/*
 * Passes a job's progress to an optional callback and words the current stage.
 */
#include "core/base/progress.h"

#include <algorithm>

namespace vivuruzoriz {

bool report(const Progress& progress, int done, int total, const QString& stage)
{
    if (!progress)
        return true;
    return progress(done, total, stage);
}

QString stage_text(const QString& stage, int done, int total)
{
    if (total <= 0)
        return stage;
    // At done 10 of 10, min keeps the text from saying 11.
    return QStringLiteral("%1 %2 of %3").arg(stage).arg(std::min(done + 1, total)).arg(total);
}

}  // namespace vivuruzoriz
