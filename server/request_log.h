#pragma once

#include <string>

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace tavaro::server {

// One line on standard error per request: UTC time, method, path (never the
// query, which may carry an address), status and duration. Headers and
// bodies, where tokens and passwords travel, are never written.
void mark_request_start();
void log_request(const httplib::Request& req, const httplib::Response& res);

// A line of the server's own (start-up, failures); never given a credential.
void log_line(const std::string& message);

}  // namespace tavaro::server
