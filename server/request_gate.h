#pragma once

#include <httplib.h>

#include <cstddef>
#include <string_view>

#include "server/request_head.h"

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

// The largest body the connection gate collects before a pool thread is
// taken: the feedback form's.
constexpr std::size_t kMaxCollectedBody = 256u * 1024u;

// From the raw head, without the database: true when refuse_before_body
// will not refuse the request on its headers (its length is within the
// route's limit, and the API key matches or the access token is signed by
// us and unexpired), so its body may be collected before a pool thread is
// taken. Cheap and non-blocking, for GuardedServer's waiting thread.
bool body_may_wait(const RequestHead& head, const ServerContext& ctx);

}  // namespace tavaro::server
