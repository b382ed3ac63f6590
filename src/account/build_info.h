#pragma once

#include <string_view>

namespace tavaro::account {

// Values fixed when the application is built (CMake cache variables).

// The product website: "/release.json", the installer and the feedback page.
std::string_view website_url();
// "windows" or "linux", for telemetry's os_type and the feedback page.
std::string_view os_type();
// The auth service's publishable key used when SUPABASE_ANON_KEY is unset.
std::string_view default_anon_key();

}  // namespace tavaro::account
