// Workload: zolk-dev on 127.0.0.1 and a local gateway in front of it, in one run. First a
// series of small GET /health requests, one after another on one kept-alive connection, sent
// straight to the server (HTTPS, trusting the server's authority) and through the gateway
// (plain HTTP to 127.0.0.1, the gateway forwarding over HTTPS); then a large download of the
// same size both ways. The two ways take turns, so that other work on the machine weighs on
// both alike. The requests per second, the median latency and the download throughput of both
// are printed with their ratios.
//
// Figures to beat: under 1 ms of added median latency, and at least 0.8 of the direct download
// throughput through the gateway.
//
// Usage: tolmare_gateway_bench [requests, default 2000] [download MiB, default 256]

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/http_client.h"
#include "proxy/beast.h"
#include "proxy/gateway.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace phttp = tolmare::platform::http;
using Clock = std::chrono::steady_clock;

// zolk-dev as a child process that ends when its standard input closes.
class Server {
public:
    bool start() {
        char templ[] = "/tmp/zolk-dev-bench-XXXXXX";
        if (!mkdtemp(templ)) return false;
        state_ = templ;
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::vector<std::string> args = {TOLMARE_ZOLK_DEV_PATH, "--port", "0", "--state", state_.string(),
                                         "--until-stdin-closes"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        stdin_ = in[1];
        if (rc != 0) {
            std::fprintf(stderr, "zolk-dev starten: %s\n", std::strerror(rc));
            return false;
        }
        FILE* lines = fdopen(out[0], "r");
        char line[4096];
        while (std::fgets(line, sizeof line, lines)) {
            std::string l(line);
            if (!l.empty() && l.back() == '\n') l.pop_back();
            if (l == "klaar") break;
            if (l.starts_with("adres: ")) url_ = l.substr(7);
            if (l.starts_with("ca-cert: ")) {
                std::ifstream f(l.substr(9));
                std::stringstream s;
                s << f.rdbuf();
                ca_ = s.str();
            }
        }
        std::fclose(lines);
        return !url_.empty() && !ca_.empty();
    }
    ~Server() {
        if (stdin_ >= 0) close(stdin_);
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
        std::error_code ec;
        if (!state_.empty()) fs::remove_all(state_, ec);
    }
    const std::string& url() const { return url_; }
    const std::string& ca() const { return ca_; }

private:
    fs::path state_;
    pid_t pid_ = -1;
    int stdin_ = -1;
    std::string url_, ca_;
};

struct Series {
    double seconds = 0;
    std::vector<double> latencies;  // ms
    double median() {
        std::sort(latencies.begin(), latencies.end());
        return latencies.empty() ? 0 : latencies[latencies.size() / 2];
    }
    double per_second() const { return seconds > 0 ? static_cast<double>(latencies.size()) / seconds : 0; }
};

// Straight to the server, with the transport the core uses.
class Direct {
public:
    Direct(phttp::Client client, std::string url) : session_(std::move(client)), url_(std::move(url)) {}
    // Answers the number of body bytes, or nullopt on failure.
    std::optional<std::size_t> get(const std::string& target) {
        phttp::Request request;
        request.url = url_ + target;
        std::size_t bytes = 0;
        phttp::Handlers handlers;
        handlers.on_body = [&](std::string_view piece) {
            bytes += piece.size();
            return true;
        };
        auto head = session_.perform(request, handlers);
        if (!head || head->status != 200) return std::nullopt;
        return bytes;
    }

private:
    phttp::Session session_;
    std::string url_;
};

// A page's connection to the gateway.
class ThroughGateway {
public:
    ThroughGateway(std::uint16_t port, std::string prefix) : socket_(io_), prefix_(std::move(prefix)) {
        socket_.connect({asio::ip::address_v4::loopback(), port});
        socket_.set_option(asio::ip::tcp::no_delay(true));
        buffer_.reserve(64 * 1024);  // else Beast reads 512 bytes at a time
    }
    std::optional<std::size_t> get(const std::string& target) {
        http::request<http::empty_body> req{http::verb::get, tolmare::proxy::bsv(prefix_ + target), 11};
        req.set(http::field::host, "127.0.0.1");
        beast::error_code ec;
        http::write(socket_, req, ec);
        if (ec) return std::nullopt;
        http::response_parser<http::buffer_body> parser;
        parser.body_limit(std::numeric_limits<std::uint64_t>::max());
        http::read_header(socket_, buffer_, parser, ec);
        if (ec || parser.get().result_int() != 200) return std::nullopt;
        if (parser.is_done()) return 0;
        // The body is read as a page would: in large reads, the chunk framing taken apart as it
        // streams past.
        std::size_t bytes = 0;
        static char sink[1024 * 1024];
        while (!parser.is_done()) {
            parser.get().body().data = sink;
            parser.get().body().size = sizeof sink;
            http::read(socket_, buffer_, parser, ec);
            if (ec == http::error::need_buffer) ec = {};
            if (ec) return std::nullopt;
            bytes += sizeof sink - parser.get().body().size;
        }
        return bytes;
    }

private:
    asio::io_context io_;
    asio::ip::tcp::socket socket_;
    beast::flat_buffer buffer_;
    std::string prefix_;
};

// One timed request; false when it failed.
template <class Client>
bool timed(Client& client, const std::string& target, Series& into) {
    const auto t0 = Clock::now();
    if (!client.get(target)) return false;
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    into.latencies.push_back(ms);
    into.seconds += ms / 1000;
    return true;
}

// Both ways take turns in blocks, so that other work on the machine weighs on both alike.
bool requests(Direct& direct, ThroughGateway& through, int count, Series& d, Series& g) {
    for (int i = 0; i < 100; ++i)
        if (!direct.get("/health") || !through.get("/health")) return false;
    constexpr int block = 50;
    for (int done = 0; done < count; done += block)
        for (int i = 0; i < block && done + i < count; ++i)
            if (!timed(direct, "/health", d) || !timed(through, "/health", g)) return false;
    return true;
}

// The best of five downloads each way, taken in turns, in MiB per second.
bool download(Direct& direct, ThroughGateway& through, std::size_t mib, double& d, double& g) {
    const std::string target = "/api/v1/test/download?bytes=" + std::to_string(mib * 1024 * 1024);
    auto once = [&](auto& client, double& best) {
        const auto t0 = Clock::now();
        const auto bytes = client.get(target);
        if (!bytes || *bytes != mib * 1024 * 1024) return false;
        best = std::max(best, static_cast<double>(mib) / std::chrono::duration<double>(Clock::now() - t0).count());
        return true;
    };
    for (int i = 0; i < 5; ++i)
        if (!once(direct, d) || !once(through, g)) return false;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 2000;
    const std::size_t mib = argc > 2 ? static_cast<std::size_t>(std::atoi(argv[2])) : 256;
    if (count <= 0 || mib == 0 || argc > 3) {
        std::fprintf(stderr, "usage: %s [requests, default 2000] [download MiB, default 256]\n", argv[0]);
        return 2;
    }

    Server server;
    if (!server.start()) {
        std::fprintf(stderr, "zolk-dev did not start\n");
        return 2;
    }
    phttp::ClientSettings settings;
    settings.ca_pem = server.ca();
    auto client = phttp::Client::build(settings);
    if (!client) {
        std::fprintf(stderr, "client: %s\n", client.error().full().c_str());
        return 2;
    }
    auto gateway = tolmare::proxy::launch_gateway({{server.url(), "LAN"}}, server.ca(), std::nullopt);
    if (!gateway) {
        std::fprintf(stderr, "gateway: %s\n", gateway.error().full().c_str());
        return 2;
    }

    Direct direct(*client, server.url());
    ThroughGateway through(gateway->address().port, "/p/" + gateway->path_token());
    Series d, g;
    if (!requests(direct, through, count, d, g)) {
        std::fprintf(stderr, "a request failed\n");
        return 2;
    }
    const double added = g.median() - d.median();
    std::printf("%d GET /health one after another on one connection each way:\n", count);
    std::printf("  direct:  %8.0f requests/s, median %.3f ms\n", d.per_second(), d.median());
    std::printf("  gateway: %8.0f requests/s, median %.3f ms\n", g.per_second(), g.median());
    std::printf("  ratio of requests/s: %.2f; added median latency: %.3f ms\n", g.per_second() / d.per_second(),
                added);

    double dd = 0, gd = 0;
    if (!download(direct, through, mib, dd, gd)) {
        std::fprintf(stderr, "a download failed\n");
        return 2;
    }
    std::printf("download of %zu MiB (best of 5 each way):\n", mib);
    std::printf("  direct:  %8.0f MiB/s\n  gateway: %8.0f MiB/s\n  ratio: %.2f\n", dd, gd, gd / dd);

    const bool latency_ok = added < 1.0;
    const bool throughput_ok = gd / dd >= 0.8;
    std::printf("target: added median latency under 1 ms: %s; download at least 0.8 of direct: %s\n",
                latency_ok ? "yes" : "NO", throughput_ok ? "yes" : "NO");
    return latency_ok && throughput_ok ? 0 : 1;
}
