#pragma once
// Points the process's error notes at a fresh profile for one test.
#include "core/base/error_log.h"
#include "core/base/error_log_testing.h"
#include "pdf_builder.h"

#include <QString>
#include <QTemporaryDir>

namespace vivuruzoriz::test {

struct NotesInto {
    QTemporaryDir root;
    NotesInto()
    {
        _reset_error_notes();
        set_error_log_root(root.path());
    }
    ~NotesInto() { set_error_log_root({}); }
    QString log() const { return QString::fromUtf8(read_file(log_path(root.path()))); }
};

}  // namespace vivuruzoriz::test
