#include "platform/file_permissions.h"

namespace tavaro::platform {

// %APPDATA% carries an access list of its user alone.
void restrict_new_files_to_user() noexcept {}

}  // namespace tavaro::platform
