#pragma once
// The printer probe: a short-lived child process opens a printer's driver first, so that a
// driver that crashes or hangs takes down the child and not the program.
#include "core/base/errors.h"

#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <optional>

namespace vivuruzoriz::printing {

inline const QString PROBE_FLAG = QStringLiteral("--probe-printer");
inline constexpr int PROBE_SECONDS = 30;

// The child's command line: the program, the flag and the name as one argument.
QStringList probe_command(const QString& name);
// The executable started as the child; the running program unless set (tests, dev builds).
void set_probe_program(const QString& path);

bool known_good(const QString& name);

// None when the driver answered, else a reason. progress(seconds waited, timeout) is
// called about twice a second; false raises Canceled.
std::optional<QString> check(const QString& name, int timeout = PROBE_SECONDS,
                             const std::function<bool(int, int)>& progress = {});

// The child side: 0 usable, 2 not installed, 3 invalid.
int probe_main(const QStringList& argv);

}  // namespace vivuruzoriz::printing
