#include "account/update_check.h"

#include <exception>

#include "account/account.h"
#include "core/app_config.h"
#include "core/ui_dispatcher.h"
#include "net/http_client.h"
#include "textfix/control_chars.h"

namespace tavaro::account {
namespace {

constexpr auto kReleaseTimeout = std::chrono::seconds(5);

std::string strip_slashes(std::string url) {
    while (!url.empty() && url.back() == '/') {
        url.pop_back();
    }
    return url;
}

std::string string_member(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) {
        return {};
    }
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool is_web_address(const std::string& url) {
    return url.starts_with("https://") || url.starts_with("http://");
}

}  // namespace

std::optional<nlohmann::json> fetch_release_metadata(const std::string& website_url,
                                                     std::function<bool()> abandoned) {
    try {
        net::HttpRequest request =
            net::HttpRequest::get(strip_slashes(website_url) + "/release.json", kReleaseTimeout);
        request.abandoned = std::move(abandoned);
        request.follow_redirects = true;
        request.max_response_bytes = 1024 * 1024;
        const net::HttpResponse response = net::send(request);
        if (response.status != 200) {
            return std::nullopt;
        }
        nlohmann::json metadata = response.json();
        const std::string version = string_member(metadata, "version");
        if (version.empty() || version == kAppVersion) {
            return std::nullopt;
        }
        return metadata;
    } catch (const std::exception&) {
        // The check is silent by design: the next run of the start-up checks
        // simply asks again.
        return std::nullopt;
    }
}

// The server's words go into the window as they are, minus what would hide
// in them or turn the text around them.
UpdateInfo read_update_info(const nlohmann::json& metadata, const std::string& website_url) {
    UpdateInfo info;
    info.latest_version = textfix::strip_controls(string_member(metadata, "version"));
    if (const auto it = metadata.find("release_notes"); it != metadata.end() && it->is_array()) {
        for (const auto& note : *it) {
            if (note.is_string()) {
                info.notes.push_back(textfix::strip_controls(note.get_ref<const std::string&>()));
            }
        }
    }
    if (const auto it = metadata.find("windows"); it != metadata.end()) {
        info.download_url = string_member(*it, "url");
    }
    // The address comes from the network and goes to the browser; only web
    // addresses are let through.
    if (!is_web_address(info.download_url)) {
        info.download_url = strip_slashes(website_url) + "/downloads/Tavaro_Setup.exe";
    }
    return info;
}

void Account::check_for_update(const std::string& website_url,
                               std::function<void(const nlohmann::json&)> show_update) const {
    UiDispatcher& dispatcher = dispatcher_;
    // Without a thread to spare, as with any failed check, nothing is shown.
    background_.post([&dispatcher, website_url, show = std::move(show_update),
                      abandoned = proxy_.abandoned()]() mutable {
        std::optional<nlohmann::json> metadata = fetch_release_metadata(website_url, abandoned);
        if (metadata) {
            dispatcher.post([show = std::move(show), m = std::move(*metadata)] { show(m); });
        }
    });
}

}  // namespace tavaro::account
