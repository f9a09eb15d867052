#pragma once
// The folders the program uses; the only place that asks Qt's standard locations for them.
// The application's organisation and name must be set first.
#include "core/storage/profile.h"

#include <QString>

namespace vivuruzoriz::paths {

// The profile (from the environment or the roaming application data folder), with its
// folders made and the legacy folder's files copied in. Throws PdfError when the folders
// can't be made.
storage::Profile profile();
// Machine-local folders, not created here.
QString recovery_dir();
QString updates_dir();
// The user's Documents folder.
QString documents_dir();

}  // namespace vivuruzoriz::paths
