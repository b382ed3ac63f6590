// Requests per second for the storage-bound paths of the companion server
// (token renewal, /chat-en with its rate window, /telemetry) on SQLite and
// PostgreSQL, and /health latency beside a sign-in flood. Prints figures;
// asserts nothing.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <latch>
#include <thread>

#include "server/server_process.h"
#include "server/test_database.h"
#include "support/temp_dir.h"

namespace {

using namespace tavaro::test;
using Clock = std::chrono::steady_clock;

// The sign-up, password and refresh calls send this key in the apikey header, while the chat and
// telemetry rows send a user's bearer token instead.
const std::string kAnonKey = "tavaro-local-development-anon-key";
// Length of one measurement. A table row takes two of them, so four rows take 24 s, and the two
// latency runs add 6 s for each backend.
constexpr auto kRun = std::chrono::seconds(3);

// A storage choice to measure: name heads the printed table, and args are appended to the server's
// command line by bench.
struct Backend {
    const char* name;
    std::vector<std::string> args;
};

// Returns null when no reply arrives and a discarded value when the body does not parse. The
// status is not looked at, so an error body comes back like any other.
nlohmann::json post(httplib::Client& cli, const std::string& path, const nlohmann::json& body) {
    auto r = cli.Post(path, {{"apikey", kAnonKey}}, body.dump(), "application/json");
    return r ? nlohmann::json::parse(r->body, nullptr, false) : nlohmann::json();
}

// `clients` threads, each on its own kept-alive connection, repeat `one`
// (which returns true for a good answer) for kRun; good answers per second.
template <typename One>
double rate(const ServerProcess& s, int clients, One&& one) {
    std::atomic<long> good{0};
    std::atomic<bool> stop{false};
    // The extra count is for the calling thread: with 16 clients the latch waits for 17 arrivals,
    // so thread start-up stays out of the timed span.
    std::latch go(clients + 1);
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i) {
        threads.emplace_back([&, i] {
            auto cli = s.client();
            cli.set_keep_alive(true);
            cli.set_tcp_nodelay(true);
            go.arrive_and_wait();
            while (!stop) {
                // The index lets a callable keep state for its own client, such as one token per
                // thread, without a lock.
                good += one(cli, i) ? 1 : 0;
            }
        });
    }
    go.arrive_and_wait();
    const auto start = Clock::now();
    std::this_thread::sleep_for(kRun);
    stop = true;
    for (auto& t : threads) {
        t.join();
    }
    // The clock is read after the joins because requests in flight when stop was set still finish
    // and count. Dividing by the real span, not by kRun, keeps the rate honest if those last
    // answers are slow.
    return static_cast<double>(good) / std::chrono::duration<double>(Clock::now() - start).count();
}

// What /health must stay under while sign-ins flood the server.
constexpr double kHealthGoalMs = 50;

// Stays all zero when no sample was taken; n tells that case apart.
struct Latency {
    double median_ms = 0, p95_ms = 0, max_ms = 0;
    size_t n = 0;
    size_t over_goal = 0;
};

// Sends one request at a time with a 10 ms pause, so a 3 s run yields at most about 300 samples
// and the probe itself adds little load.
Latency health_latency(const ServerProcess& s, const std::atomic<bool>& stop) {
    std::vector<double> ms;
    auto cli = s.client();
    while (!stop) {
        const auto t0 = Clock::now();
        auto r = cli.Get("/health");
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::sort(ms.begin(), ms.end());
    Latency l;
    l.n = ms.size();
    if (!ms.empty()) {
        // Both indexes stay in range for a non-empty list: 200 samples give positions 100 and 190,
        // and a single sample gives 0 for both.
        l.median_ms = ms[ms.size() / 2];
        l.p95_ms = ms[ms.size() * 95 / 100];
        l.max_ms = ms.back();
        // upper_bound finds the first sample strictly above the goal, so 48, 50 and 51 ms count as
        // one over.
        l.over_goal =
            static_cast<size_t>(ms.end() - std::upper_bound(ms.begin(), ms.end(), kHealthGoalMs));
    }
    return l;
}

// Starts a server on a fresh folder, signs up the users, prints the rate rows, then compares
// latency without and with the flood. The folder is declared before the server and is therefore
// destroyed after it.
void bench(const Backend& b) {
    TempDir data;
    std::vector<std::string> args = {"--data",
                                     data.path().string(),
                                     "--chat-rate-limit",
                                     "1000000",
                                     "--client-address-header",
                                     "X-Real-IP",
                                     "--sign-in-limit",
                                     "1000000"};
    for (const auto& a : b.args) {
        // Only an argument that is exactly "@data" is replaced by the folder's path, which a
        // Backend cannot know in advance.
        args.push_back(a == "@data" ? data.path().string() : a);
    }
    ServerProcess s(args);
    // Must be no smaller than the largest client count passed to rate, since the rows index access
    // and refresh by client number.
    constexpr int kUsers = 16;
    std::vector<std::string> access(kUsers), refresh(kUsers);
    {
        auto cli = s.client();
        for (int i = 0; i < kUsers; ++i) {
            const auto j = post(cli, "/auth/v1/signup",
                                {{"email", "u" + std::to_string(i) + "@example.com"},
                                 {"password", "correct horse"}});
            // An answer object without the field leaves an empty token here.
            access[i] = j.value("access_token", "");
            refresh[i] = j.value("refresh_token", "");
        }
    }
    const std::string chat_body =
        R"({"model":"groq-primary","messages":[{"role":"user","content":"<raw_transcript>hi</raw_transcript>"}]})";
    std::printf("\n%s\n", b.name);
    std::printf("  %-34s %10s %10s\n", "path (kept-alive clients)", "1", "16");
    // Runs the same callable with 1 and then 16 clients. The callables capture by reference, so
    // tokens renewed in the first run carry over into the second.
    auto row = [&](const char* what, auto one) {
        const double r1 = rate(s, 1, one);
        const double r16 = rate(s, 16, one);
        std::printf("  %-34s %8.0f/s %8.0f/s\n", what, r1, r16);
    };
    row("GET /health", [](httplib::Client& cli, int) {
        auto r = cli.Get("/health");
        return r && r->status == 200;
    });
    row("POST /chat-en (passthrough)", [&](httplib::Client& cli, int i) {
        auto r = cli.Post("/chat-en", {{"Authorization", "Bearer " + access[i]}}, chat_body,
                          "application/json");
        return r && r->status == 200;
    });
    row("POST /telemetry", [&](httplib::Client& cli, int i) {
        auto r = cli.Post("/telemetry", {{"Authorization", "Bearer " + access[i]}},
                          R"({"event":"bench","mode":"clean"})", "application/json");
        return r && r->status == 204;
    });
    row("refresh-token renewal", [&](httplib::Client& cli, int i) {
        auto r = cli.Post("/auth/v1/token?grant_type=refresh_token", {{"apikey", kAnonKey}},
                          nlohmann::json{{"refresh_token", refresh[i]}}.dump(), "application/json");
        if (!r || r->status != 200) {
            return false;
        }
        // The next renewal sends the token just received. Thread i touches only slot i, so the
        // vector needs no lock as long as it is not resized; after a failed call the old token
        // stays and is tried again.
        refresh[i] = nlohmann::json::parse(r->body).value("refresh_token", "");
        return true;
    });

    // /health on its own, then beside 64 clients that sign in as fast as
    // they are let (each from an address of its own, so only the hashing
    // cap holds them back).
    std::atomic<bool> stop{false};
    Latency quiet;
    // The thread writes quiet through a reference, so it may be read only after the join.
    std::thread q([&] { quiet = health_latency(s, stop); });
    std::this_thread::sleep_for(kRun);
    stop = true;
    q.join();

    // Has to be cleared before the new threads start, or their loops would end at once.
    stop = false;
    std::atomic<long> signed_in{0}, refused{0}, other{0};
    std::vector<std::thread> flood;
    for (int i = 0; i < 64; ++i) {
        flood.emplace_back([&, i] {
            auto cli = s.client();
            const httplib::Headers h = {{"apikey", kAnonKey},
                                        {"X-Real-IP", "10.1.0." + std::to_string(i)}};
            const std::string body = R"({"email":"u0@example.com","password":"correct horse"})";
            while (!stop) {
                auto r =
                    cli.Post("/auth/v1/token?grant_type=password", h, body, "application/json");
                if (r && r->status == 200) {
                    ++signed_in;
                } else if (r && r->status == 429) {
                    ++refused;
                } else {
                    // Counts missing replies as well as unexpected statuses; printed as a total,
                    // not per second.
                    ++other;
                }
            }
        });
    }
    Latency loaded;
    std::thread l([&] { loaded = health_latency(s, stop); });
    std::this_thread::sleep_for(kRun);
    stop = true;
    l.join();
    for (auto& t : flood) {
        t.join();
    }
    // The nominal length is the divisor here: 600 sign-ins would print as 200 per second.
    const double secs = std::chrono::duration<double>(kRun).count();
    std::printf("  sign-in flood, 64 clients: %.0f sign-ins/s, %.0f refused (429)/s, %ld failed\n",
                static_cast<double>(signed_in) / secs, static_cast<double>(refused) / secs,
                other.load());
    auto print_latency = [](const char* label, const Latency& lat) {
        std::printf(
            "  /health latency %7s: median %.1f ms, p95 %.1f ms, max %.1f ms, "
            "%zu of %zu over %.0f ms\n",
            label, lat.median_ms, lat.p95_ms, lat.max_ms, lat.over_goal, lat.n, kHealthGoalMs);
    };
    print_latency("quiet", quiet);
    print_latency("flood", loaded);
}

}  // namespace

// Measures SQLite first, so its figures are already printed if PostgreSQL cannot be started.
int main() {
    std::printf("tavaro-server storage benchmark (%u cores, %lld s per figure)\n",
                std::thread::hardware_concurrency(), static_cast<long long>(kRun.count()));
    bench({"SQLite (default)", {}});

    const std::string info = TAVARO_CLUSTER_INFO;
    const std::string start = std::string(TAVARO_CLUSTER_SCRIPT) + " start " + info;
    if (std::system(start.c_str()) != 0) {
        std::printf("\nPostgreSQL: the private server did not start\n");
        // A missing PostgreSQL is not an error for the benchmark, and there is nothing to stop
        // yet.
        return 0;
    }
    ::setenv("TAVARO_TEST_POSTGRES", info.c_str(), 1);
    // An empty reason means the database can be used. Either branch falls through to the stop
    // command, because the start script has succeeded by now.
    if (const auto why = TestDatabase::postgres_unavailable(); !why.empty()) {
        std::printf("\nPostgreSQL: %s\n", why.c_str());
    } else {
        // This block ends before the stop command runs, so db and then its folder are destroyed
        // while the cluster is still up.
        TempDir secret_dir;
        TestDatabase db(secret_dir.path());
        bench({"PostgreSQL 15 (local, fsync off)", db.server_args()});
    }
    const std::string stop = std::string(TAVARO_CLUSTER_SCRIPT) + " stop " + info;
    // The exit code reports only whether the cluster was stopped.
    return std::system(stop.c_str()) == 0 ? 0 : 1;
}
