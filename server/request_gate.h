#pragma once

#include <httplib.h>

#include <cstddef>
#include <string_view>

namespace tavaro::server {

struct ServerContext;

// The largest body a route takes.
std::size_t body_limit_for(std::string_view path);

// Judges a request on its headers alone, before its body is read: a body
// without a length, one over its route's limit, a missing or wrong API key
// on the auth routes and a missing or invalid access token on the speech and
// chat routes are answered here, so that nobody can make the server hold
// megabytes it would refuse anyway. True when the request was answered;
// the connection is then closed after the answer, the body that still
// arrives read only to be dropped, for a short while.
bool refuse_before_body(const httplib::Request& req, httplib::Response& res, ServerContext& ctx);

}  // namespace tavaro::server
