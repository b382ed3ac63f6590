/*
 * Answers GET /models with a JSON object built from the store's current state on each request. The
 * handler captures the store by reference, so the store must outlive the server.
 */
#include "server/model_routes.h"

#include <string>

namespace tavaro::server {
namespace {

nlohmann::json text_or_null(const std::string& text) {
    // An empty string goes out as null, so a client can test for absence without comparing text.
    return text.empty() ? nlohmann::json(nullptr) : nlohmann::json(text);
}

nlohmann::json download_json(const DownloadSnapshot& s) {
    return {{"state", state_name(s.state)},
            {"model", text_or_null(s.model)},
            {"file", text_or_null(s.file)},
            {"bytes_done", s.bytes_done},
            {"bytes_total", s.bytes_total},
            {"rate", s.rate},
            {"seconds_left", s.seconds_left ? nlohmann::json(*s.seconds_left) : nullptr},
            {"message", text_or_null(s.message)}};
}

}  // namespace

nlohmann::json models_json(ModelStore& store) {
    // Read once, so that the per-model flags and the top-level field agree even if set_active()
    // runs meanwhile.
    const std::string active = store.active();
    nlohmann::json models = nlohmann::json::array();
    // This scans the disk; unfinished pulls are left out and show up only under "download".
    for (const auto& m : store.installed()) {
        models.push_back({{"name", m.name},
                          {"bytes_on_disk", m.bytes_on_disk},
                          {"gguf", m.gguf_weights},
                          {"revision", text_or_null(m.revision)},
                          {"default", m.name == store.default_model()},
                          {"active", m.name == active}});
    }
    return {{"default", store.default_model()},
            {"active", text_or_null(active)},
            {"models", models},
            {"download", download_json(store.progress().snapshot())}};
}

void install_model_routes(httplib::Server& svr, ModelStore& store) {
    svr.Get("/models", [&store](const httplib::Request&, httplib::Response& res) {
        res.status = 200;
        res.set_content(models_json(store).dump(), "application/json");
    });
}

}  // namespace tavaro::server
