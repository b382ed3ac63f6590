#pragma once

namespace tavaro::platform {

// Makes every file and folder the process creates from now on readable by
// its user alone (the data directory holds tokens, recordings and the log).
// Windows already keeps a user's application data private: nothing to do.
void restrict_new_files_to_user() noexcept;

}  // namespace tavaro::platform
