/*
 * Runs nginx as a child process and sends requests through it over verified TLS, to check that the
 * example configuration spreads the load, reports the real client address and lets long recordings
 * through. SetUp starts both server instances first because their ports go into the configuration,
 * then makes a certificate, writes the files, forks nginx and polls until it answers. TearDown
 * stops nginx before the fixture's members are destroyed. The tests need openssl, and are skipped
 * when nginx is not installed.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "server/server_fixture.h"

namespace tavaro::test {
namespace {

const char* const kNginx = "/usr/sbin/nginx";

// A file that cannot be opened gives an empty string. For the site file, replaced() then reports
// the missing text.
std::string read_text(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_text(const std::filesystem::path& p, const std::string& text) {
    // The temporary stream is closed at the end of the statement, so the text is on file before
    // nginx is started.
    std::ofstream(p) << text;
}

// Binding to port 0 makes the kernel choose a port, and getsockname() tells which. The socket is
// closed again so that nginx can bind it; the number is not reserved in between, so SetUp watches
// for nginx exiting.
int free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// Replaces the first occurrence only. Text that is not found fails the test but is returned
// unchanged, because ASSERT cannot be used in a function that returns a value.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << "the example configuration no longer holds " << from;
    if (at != std::string::npos) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// The shipped nginx example (server/deploy/nginx-tavaro.conf) in front of
// two instances on one database, with TLS on a loopback port: only the
// ports and certificate paths differ from the file an operator installs.
class ReverseProxyTest : public ServerTest {
  protected:
    void SetUp() override {
        if (!std::filesystem::exists(kNginx)) {
            GTEST_SKIP() << "nginx is not installed: scripts/setup installs nginx-light";
        }
        // Both instances get the same options. They take the client's address from X-Real-IP, so
        // the sign-in limit is only as good as the value nginx puts there.
        const std::vector<std::string> limits = {"--client-address-header", "X-Real-IP",
                                                 "--sign-in-limit", "3"};
        start(limits);
        second_ = std::make_unique<ServerProcess>(server_args(limits));

        const auto dir = data_ / "nginx";
        std::filesystem::create_directories(dir / "temp");
        // Workers drop to an unprivileged user when nginx runs as root; they
        // buffer large uploads in the temp folder.
        std::filesystem::permissions(dir, std::filesystem::perms::all);
        std::filesystem::permissions(dir / "temp", std::filesystem::perms::all);
        // Opening the inner folders is no use unless the one above can be passed through. Adding
        // just the execute bit allows that without letting others list the data folder, and leaves
        // the other bits alone.
        std::filesystem::permissions(data_.path(), std::filesystem::perms::others_exec,
                                     std::filesystem::perm_options::add);
        cert_ = dir / "cert.pem";
        const std::string openssl =
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 "
            "-subj /CN=localhost -addext subjectAltName=IP:127.0.0.1 -keyout " +
            (dir / "key.pem").string() + " -out " + cert_.string() + " 2>/dev/null";
        ASSERT_EQ(std::system(openssl.c_str()), 0) << "openssl could not make a certificate";

        port_ = free_port();
        std::string site =
            read_text(std::filesystem::path(TAVARO_SOURCE_DIR) / "server/deploy/nginx-tavaro.conf");
        site = replaced(site, "127.0.0.1:8787", "127.0.0.1:" + std::to_string(server_->port()));
        site = replaced(site, "127.0.0.1:8788", "127.0.0.1:" + std::to_string(second_->port()));
        site = replaced(site, "listen 443 ssl;",
                        "listen 127.0.0.1:" + std::to_string(port_) + " ssl;");
        site = replaced(site, "/etc/ssl/tavaro/fullchain.pem", cert_.string());
        site = replaced(site, "/etc/ssl/tavaro/privkey.pem", (dir / "key.pem").string());
        write_text(dir / "site.conf", site);
        const std::string d = dir.string();
        // With "daemon off" the forked process stays the nginx master, so pid_ is the process to
        // wait for and to signal. The pid file, log and temp folders all lie in the test's own
        // folder, so no system path has to be writable.
        write_text(dir / "nginx.conf", "daemon off;\nworker_processes 1;\npid " + d +
                                           "/nginx.pid;\nerror_log " + d +
                                           "/error.log;\nevents {}\nhttp {\n  access_log off;\n"
                                           "  client_body_temp_path " +
                                           d + "/temp/body;\n  proxy_temp_path " + d +
                                           "/temp/proxy;\n  fastcgi_temp_path " + d +
                                           "/temp/fcgi;\n"
                                           "  uwsgi_temp_path " +
                                           d + "/temp/uwsgi;\n  scgi_temp_path " + d +
                                           "/temp/scgi;\n  include " + d + "/site.conf;\n}\n");
        pid_ = fork();
        // execl() returns only on failure. _exit() then ends the child without running the
        // parent's cleanup in it, and the loop below sees the exit.
        if (pid_ == 0) {
            ::execl(kNginx, kNginx, "-p", d.c_str(), "-c", (dir / "nginx.conf").c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Up when it answers over TLS; an nginx that exits (a port taken
        // meanwhile, a bad line) fails at once with its log.
        for (int i = 0; i < 500; ++i) {
            auto cli = client();
            // Shorter timeouts than client() sets, so one stuck attempt does not use up the wait.
            // The pauses alone allow 500 times 20 ms, ten seconds.
            cli.set_connection_timeout(std::chrono::seconds(1));
            cli.set_read_timeout(std::chrono::seconds(2));
            if (cli.Get("/health")) {
                return;
            }
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                // waitpid() has already reaped the process, so its number may be reused. Clearing
                // it keeps TearDown from signalling a stranger.
                pid_ = -1;
                FAIL() << "nginx exited: " << read_text(dir / "error.log");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        FAIL() << "nginx did not answer: " << read_text(dir / "error.log");
    }

    void TearDown() override {
        // TearDown also runs after a skip or a failure in SetUp, when there may be no process. The
        // check matters because kill() with -1 addresses every process it may signal. SIGQUIT asks
        // nginx to finish its open requests before it exits.
        if (pid_ > 0) {
            ::kill(pid_, SIGQUIT);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }

    httplib::Client client() {
        httplib::Client cli("https://127.0.0.1:" + std::to_string(port_));
        // The certificate is self-signed, so it serves as its own authority here. With
        // verification on, a wrong certificate fails every request made through this client.
        cli.set_ca_cert_path(cert_.string());
        cli.enable_server_certificate_verification(true);
        cli.set_read_timeout(std::chrono::seconds(60));
        return cli;
    }

    // Signs in through nginx while claiming another address in X-Real-IP. The account has to exist
    // already, which the test arranges by signing up directly.
    httplib::Result sign_in_through(const std::string& claimed_address) {
        return client().Post("/auth/v1/token?grant_type=password",
                             {{"apikey", kAnonKey}, {"X-Real-IP", claimed_address}},
                             R"({"email":"tls@example.com","password":"correct horse"})",
                             "application/json");
    }

    std::unique_ptr<ServerProcess> second_;
    std::filesystem::path cert_;
    int port_ = 0;
    pid_t pid_ = -1;
};

TEST_F(ReverseProxyTest, serves_both_instances_over_tls_and_keeps_the_client_address_honest) {
    auto health = client().Get("/health");
    ASSERT_TRUE(health && health->status == 200) << describe(health);
    EXPECT_EQ(health->get_header_value("Strict-Transport-Security"), "max-age=31536000");

    // Straight to an instance, from an address of its own.
    auto up = server_->client().Post(
        "/auth/v1/signup", {{"apikey", kAnonKey}, {"X-Real-IP", "192.0.2.99"}},
        R"({"email":"tls@example.com","password":"correct horse"})", "application/json");
    ASSERT_TRUE(up && up->status == 200) << describe(up);
    // Requests are spread over both instances.
    for (int i = 0; i < 4; ++i) {
        auto h = client().Get("/health");
        ASSERT_TRUE(h && h->status == 200) << describe(h);
    }
    // The reply does not tell which instance gave it, so each one's log is searched, with a wait
    // in case the line is written after the answer.
    EXPECT_TRUE(server_->wait_for_log("GET /health 200"));
    EXPECT_TRUE(second_->wait_for_log("GET /health 200"));
    for (int i = 0; i < 2; ++i) {
        auto in = sign_in_through("203.0.113." + std::to_string(i));
        ASSERT_TRUE(in && in->status == 200) << describe(in);
    }

    // The claimed addresses were replaced by the real one, so the third
    // attempt from this client is over the limit of three whatever it says.
    auto third = sign_in_through("198.51.100.1");
    ASSERT_TRUE(third && third->status == 200) << describe(third);
    // If the claimed addresses were believed, each would have a count of one and this would
    // succeed. Counted together it is attempt four against a limit of three, whichever instance
    // handles it.
    auto fourth = sign_in_through("198.51.100.2");
    ASSERT_TRUE(fourth);
    EXPECT_EQ(fourth->status, 429) << describe(fourth);
    EXPECT_FALSE(fourth->get_header_value("Retry-After").empty());

    // A 25-second recording passes the proxy's body limit (the server then
    // asks for a token).
    httplib::MultipartFormDataItems items = {
        {"file", silent_wav(48000, 25.0), "input.wav", "audio/wav"}};
    auto upload = client().Post("/stt-en", items);
    ASSERT_TRUE(upload) << describe(upload);
    // At 48,000 samples a second, 25 seconds are 1,200,000 samples, more than nginx's default
    // limit of 1 MiB even at one byte each. A 401 shows that the upload reached the server, where
    // nginx would have answered 413.
    EXPECT_EQ(upload->status, 401) << describe(upload);
}

}  // namespace
}  // namespace tavaro::test
