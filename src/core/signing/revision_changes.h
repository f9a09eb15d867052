#pragma once
// What the revisions after a signature changed, judged object by object against the
// signed revision.
#include "core/mupdf/document.h"
#include "core/signing/change_level.h"

#include <QByteArray>

namespace vivuruzoriz::signing {

// `signed_revision` is the file's prefix that the signature covers. Objects stored after it
// are compared with their signed form.
ChangeLevel changes_since(const mupdf::Document& doc, const QByteArray& signed_revision);

}  // namespace vivuruzoriz::signing
