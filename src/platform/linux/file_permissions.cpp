/*
 * The process-wide umask drops group and other bits: 0666 becomes 0600.
 */
#include "platform/file_permissions.h"

#include <sys/stat.h>

namespace tavaro::platform {

void restrict_new_files_to_user() noexcept {
    umask(S_IRWXG | S_IRWXO);
}

}  // namespace tavaro::platform
