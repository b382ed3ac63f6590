// Prints /health figures of the real server: requests per second on one
// kept-alive connection and on a new connection per request, beside the
// HTTP library's stock server as the baseline, and answer times (median,
// 95th percentile, worst) alone and under each flood.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "server/raw_client.h"
#include "server/server_process.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using tavaro::test::RawConnection;
using tavaro::test::ServerProcess;

// Sends requests one after another until `span` is over and returns answers per second. In the
// other case than keep-alive a new client per pass makes connection set-up part of the figure. A
// failed request adds nothing to the count, but its time still does.
double rate(int port, bool keep_alive, std::chrono::seconds span) {
    httplib::Client kept("127.0.0.1", port);
    kept.set_keep_alive(true);
    int done = 0;
    const auto start = Clock::now();
    while (Clock::now() - start < span) {
        if (keep_alive) {
            done += kept.Get("/health") ? 1 : 0;
        } else {
            httplib::Client fresh("127.0.0.1", port);
            done += fresh.Get("/health") ? 1 : 0;
        }
    }
    // The clock is read again because the last request can end after `span`: 3000 answers in 3.1 s
    // give about 968 per second, not 1000.
    return done / std::chrono::duration<double>(Clock::now() - start).count();
}

// Sums the rates of `clients` threads that run rate() at the same time. The vector has its full
// size before the first thread starts, so each thread writes its own slot without a lock, and the
// sum is read only after every join.
double rate_parallel(int port, bool keep_alive, int clients) {
    std::vector<double> rates(static_cast<std::size_t>(clients));
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i) {
        threads.emplace_back(
            [&, i] { rates[static_cast<std::size_t>(i)] = rate(port, keep_alive, 3s); });
    }
    for (auto& t : threads) {
        t.join();
    }
    double sum = 0;
    for (const double r : rates) {
        sum += r;
    }
    return sum;
}

// Probes run in turn, each on a new connection and timed from before the connect. Failures are
// counted apart, so the percentiles describe answered probes only.
void latencies(const char* label, int port) {
    std::vector<double> ms;
    int failed = 0;
    for (int i = 0; i < 200; ++i) {
        httplib::Client fresh("127.0.0.1", port);
        fresh.set_connection_timeout(10s);
        fresh.set_read_timeout(10s);
        const auto start = Clock::now();
        auto res = fresh.Get("/health");
        if (!res || res->status != 200) {
            ++failed;
            continue;
        }
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        std::this_thread::sleep_for(5ms);
    }
    std::sort(ms.begin(), ms.end());
    if (ms.empty()) {
        std::printf("%-36s no answer (%d failed)\n", label, failed);
        return;
    }
    // Whole-number indexes into the sorted times: 200 answers give 100 for the median and 190 for
    // p95, and a single answer gives 0 for both.
    std::printf("%-36s median %7.2f ms  p95 %7.2f ms  max %7.2f ms  failed %d\n", label,
                ms[ms.size() / 2], ms[ms.size() * 95 / 100], ms.back(), failed);
}

// The floods below use separate ranges of n (0-1, 2-21, 30 and 40-43), so no two kinds share an
// address.
std::string flood_address(int n) {
    return "127.0.0." + std::to_string(10 + n);
}

}  // namespace

int main() {
    const auto data = std::filesystem::temp_directory_path() /
                      ("tavaro-connections-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(data);
    {
        // The inner block ends the server's life before remove_all deletes its data directory.
        ServerProcess server({"--data", data.string()});
        const int port = server.port();

        // The baseline: the HTTP library's own server as the companion
        // server used it before (its thread pool, Nagle's algorithm on),
        // answering the same body in this process.
        httplib::Server stock;
        stock.Get("/health", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("{\"ok\":true}", "application/json");
        });
        // Binding first yields the port before the thread listens; the wait for is_running() keeps
        // the first request from coming too early.
        const int stock_port = stock.bind_to_any_port("127.0.0.1");
        std::thread stock_thread([&] { stock.listen_after_bind(); });
        while (!stock.is_running()) {
            std::this_thread::sleep_for(1ms);
        }

        std::printf("/health requests/s, 3 s each:              1 client   16 clients\n");
        for (const bool keep : {true, false}) {
            const char* how = keep ? "kept-alive connection" : "new connection each request";
            const double one = rate(port, keep, 3s);
            std::printf("  %-40s %9.0f %12.0f\n", how, one, rate_parallel(port, keep, 16));
            const double stock_one = rate(stock_port, keep, 3s);
            std::printf("  %-40s %9.0f %12.0f\n", (std::string(how) + ", baseline").c_str(),
                        stock_one, rate_parallel(stock_port, keep, 16));
        }
        std::printf("\n");
        // The baseline ends here so its threads take no processor time from the figures below;
        // stop() also makes listen_after_bind() return, which the join needs.
        stock.stop();
        stock_thread.join();

        std::printf("/health answer times, new connection each, 200 probes:\n");
        latencies("  no flood", port);

        std::vector<RawConnection> drippers;
        for (int i = 0; i < 40; ++i) {
            drippers.emplace_back(flood_address(i % 2), port);
            // The empty line that ends the headers is left out, so the request stays unfinished
            // while the thread below adds a header each second.
            drippers.back().send_text("GET /health HTTP/1.1\r\nHost: x\r\n");
        }
        std::atomic<bool> stop{false};
        std::thread drip([&] {
            while (!stop) {
                for (auto& d : drippers) {
                    d.send_text("X-Slow: 1\r\n");
                }
                std::this_thread::sleep_for(1s);
            }
        });
        latencies("  40 slow-drip clients", port);
        stop = true;
        // The thread walks `drippers` by reference, so it must end before the vector is cleared.
        // The join can take about a second, as `stop` is looked at once per round.
        drip.join();
        drippers.clear();

        // More slow bodies than the pool has threads, from four addresses.
        std::vector<RawConnection> slow_bodies;
        for (int i = 0; i < 80; ++i) {
            slow_bodies.emplace_back(flood_address(40 + i % 4), port);
            // The body announces 60000 bytes but gets one here and one a second later on, so it
            // stays incomplete during the probes.
            slow_bodies.back().send_text(
                "POST /telemetry HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                "Content-Length: 60000\r\n\r\n{");
        }
        // Reset before the new thread starts, or its loop would end at once.
        stop = false;
        std::thread trickle([&] {
            while (!stop) {
                for (auto& b : slow_bodies) {
                    b.send_text(" ");
                }
                std::this_thread::sleep_for(1s);
            }
        });
        latencies("  80 slow-body clients", port);
        stop = true;
        trickle.join();
        slow_bodies.clear();

        std::vector<RawConnection> idle;
        for (int i = 0; i < 400; ++i) {
            idle.emplace_back(flood_address(2 + i % 20), port);
        }
        latencies("  400 idle connections", port);
        stop = false;
        std::thread churn([&] {
            while (!stop) {
                // Declared inside the loop, so each wave stays open for about 50 ms and closes at
                // the end of the pass, while the 400 idle connections remain.
                std::vector<RawConnection> wave;
                for (int i = 0; i < 30; ++i) {
                    wave.emplace_back(flood_address(30), port);
                }
                std::this_thread::sleep_for(50ms);
            }
        });
        latencies("  400 idle + 30 reconnecting", port);
        stop = true;
        churn.join();
    }
    std::filesystem::remove_all(data);
    return 0;
}
