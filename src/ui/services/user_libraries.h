#pragma once
// The user's settings, profile folder and libraries (saved stamps and signatures, trusted
// certificates). Each is shared by the windows of the process.
#include "core/storage/profile.h"

#include <memory>

namespace vivuruzoriz {

namespace storage {
struct Settings;
}
namespace signing {
class FileTrustStore;
class SignatureLibrary;
}
class StampLibrary;

class UserLibraries {
public:
    virtual ~UserLibraries() = default;

    virtual const storage::Profile& user_profile() const = 0;
    virtual const std::shared_ptr<storage::Settings>& user_settings() const = 0;
    virtual const std::shared_ptr<StampLibrary>& saved_stamps() const = 0;
    virtual const std::shared_ptr<signing::SignatureLibrary>& saved_signatures() const = 0;
    virtual const std::shared_ptr<signing::FileTrustStore>& trusted_certificates() const = 0;
    // Writes the settings out now rather than at the window's close.
    virtual void save_settings_now() = 0;
};

}  // namespace vivuruzoriz
