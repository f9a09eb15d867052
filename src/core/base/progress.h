#pragma once
// How long jobs report progress and learn that the user cancelled.
#include <QString>

#include <functional>

namespace vivuruzoriz {

// progress(done, total, stage): done items are finished (item done + 1 is under way),
// total is 0 when the step cannot be counted, stage is empty when not named.
// Answering false cancels the job.
using Progress = std::function<bool(int done, int total, const QString& stage)>;

// True without a callback; false only when the callback cancels.
bool report(const Progress& progress, int done, int total, const QString& stage = {});

// "Writing file 3 of 10", or the stage alone when nothing can be counted.
QString stage_text(const QString& stage, int done, int total);

}  // namespace vivuruzoriz
