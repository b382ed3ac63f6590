#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace tavaro::account {

// What the update window shows, read from the release metadata.
struct UpdateInfo {
    std::string latest_version;
    std::vector<std::string> notes;  // empty: no "Details" button
    std::string download_url;
};

// GET `website_url` + "/release.json" (5 s, no credential). Returns the
// metadata when it announces a version other than ours; nullopt for every
// other outcome, failures included. Never throws. `abandoned` ends the
// request early (see HttpRequest::abandoned).
std::optional<nlohmann::json> fetch_release_metadata(const std::string& website_url,
                                                     std::function<bool()> abandoned = {});

// The window's contents. A download address that is missing, empty or not
// an http(s) address falls back to the website's installer.
UpdateInfo read_update_info(const nlohmann::json& metadata, const std::string& website_url);

}  // namespace tavaro::account
