#include "ui/shell/platform_shell.h"

namespace vivuruzoriz {

PlatformShell& platform_shell()
{
    // Linux has no taskbar identity, login-session id or default-application offer to
    // make: the base class's answers ("nothing done, nothing known") are the right ones.
    static PlatformShell shell;
    return shell;
}

}  // namespace vivuruzoriz
