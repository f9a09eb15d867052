#pragma once
// Test seam for the error log's notes.

namespace vivuruzoriz {

// Forgets the counts, the repeats seen and this minute's budget.
void _reset_error_notes();

}  // namespace vivuruzoriz
