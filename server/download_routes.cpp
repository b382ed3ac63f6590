#include <algorithm>
#include <array>
#include <fstream>
#include <memory>
#include <system_error>

#include "server/http_server.h"

namespace tavaro::server {

namespace {

// The only files /downloads serves. Each route is a fixed string and the file
// name comes from this table, never from the request, so no request can name
// another file of the data folder.
struct Download {
    const char* route;  // regex for cpp-httplib: dots escaped
    const char* file;
    const char* content_type;
};

constexpr std::array<Download, 2> kDownloads{{
    {R"(/downloads/Tavaro_Setup\.exe)", "Tavaro_Setup.exe", "application/octet-stream"},
    {R"(/downloads/tavaro_amd64\.deb)", "tavaro_amd64.deb",
     "application/vnd.debian.binary-package"},
}};

constexpr size_t kChunk = 64u * 1024u;

void serve_file(const std::filesystem::path& path, const Download& d, httplib::Response& res) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        send_json(res, 404, {{"error", "this download is not published on this server"}});
        return;
    }
    auto in = std::make_shared<std::ifstream>(path, std::ios::binary);
    // The size of what was opened: a file replaced by rename while a
    // download runs keeps serving the old one whole.
    in->seekg(0, std::ios::end);
    const std::streamoff size = in->tellg();
    if (!*in || size < 0) {
        send_json(res, 404, {{"error", "this download is not published on this server"}});
        return;
    }
    // No res.status: left unset, cpp-httplib answers a Range request (a
    // resumed download) with 206 and the part asked for, anything else 200.
    res.set_header("Content-Disposition", std::string("attachment; filename=\"") + d.file + "\"");
    res.set_header("X-Content-Type-Options", "nosniff");
    // A new release replaces the file under the same name.
    res.set_header("Cache-Control", "no-cache");
    res.set_content_provider(
        static_cast<size_t>(size), d.content_type,
        [in](size_t offset, size_t length, httplib::DataSink& sink) {
            std::array<char, kChunk> buf{};
            in->seekg(static_cast<std::streamoff>(offset));
            in->read(buf.data(), static_cast<std::streamsize>(std::min(length, buf.size())));
            const std::streamsize got = in->gcount();
            if (got <= 0) {
                return false;  // the file shrank under us: end the response
            }
            in->clear();
            return sink.write(buf.data(), static_cast<size_t>(got));
        });
}

}  // namespace

void install_download_routes(httplib::Server& svr, ServerContext& ctx) {
    for (const Download& d : kDownloads) {
        svr.Get(d.route, [&ctx, &d](const httplib::Request&, httplib::Response& res) {
            serve_file(ctx.options.data_dir / "downloads" / d.file, d, res);
        });
    }
}

}  // namespace tavaro::server
