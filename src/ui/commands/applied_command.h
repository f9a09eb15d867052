#pragma once

namespace vivuruzoriz {

// A command whose change already ran when it was made. A push refused at the
// signed-document question undoes it, so the document is left as it was.
class AppliedCommand {
public:
    virtual ~AppliedCommand() = default;
    virtual bool applied() const = 0;
};

}  // namespace vivuruzoriz
