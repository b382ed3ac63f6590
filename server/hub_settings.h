#pragma once

#include <chrono>
#include <string>

namespace tavaro::server {

// How the model hub is reached, read from the variables its own client
// honours, so that a machine set up for one works for the other.
struct HubSettings {
    std::string endpoint = "https://huggingface.co";  // HF_ENDPOINT, without a trailing "/"
    // HF_TOKEN (or the older HUGGING_FACE_HUB_TOKEN), else the token file the
    // hub's login command writes (HF_TOKEN_PATH, default $HF_HOME/token);
    // empty with HF_HUB_DISABLE_IMPLICIT_TOKEN. Sent as a bearer token and
    // never written to a log or a message.
    std::string token;
    bool offline = false;  // HF_HUB_OFFLINE: no request at all
    // HF_HUB_DOWNLOAD_TIMEOUT: how long a download may go without a byte
    // (and a connection may take) before it is given up.
    std::chrono::seconds download_timeout{10};
    // HF_HUB_ETAG_TIMEOUT: the whole of one metadata request.
    std::chrono::seconds metadata_timeout{10};
    bool progress_bars = true;  // off with HF_HUB_DISABLE_PROGRESS_BARS

    // Throws std::invalid_argument naming the variable when a value cannot
    // be used (a time-out that is not a whole number of seconds, an
    // endpoint that is not http(s)).
    static HubSettings from_environment();
};

}  // namespace tavaro::server
