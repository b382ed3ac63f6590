#pragma once

#include <httplib.h>

#include <nlohmann/json.hpp>

#include "server/model_store.h"

namespace tavaro::server {

// GET /models: the default and the loaded speech model, the installed ones
// and the pull in progress (or the last one). No credential, like
// /capabilities: it names no secret, and a client shows the first start's
// download with it.
void install_model_routes(httplib::Server& svr, ModelStore& store);

nlohmann::json models_json(ModelStore& store);

}  // namespace tavaro::server
