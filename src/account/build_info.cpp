/*
 * Exposes the text macros set by the build as string views for other code.
 */
#include "account/build_info.h"

namespace tavaro::account {

std::string_view website_url() {
    return TAVARO_BUILD_WEBSITE_URL;
}

std::string_view os_type() {
    return TAVARO_BUILD_OS_TYPE;
}

std::string_view default_anon_key() {
    return TAVARO_BUILD_DEFAULT_ANON_KEY;
}

}  // namespace tavaro::account
