// Workload: zolk-dev on 127.0.0.1 and three ways to it, in one run: straight (HTTPS, trusting
// the server's authority), through a local gateway of ours, and through nginx as a reverse
// proxy (plain HTTP to 127.0.0.1, HTTPS with keep-alive to the server, buffering off). Each
// way first sends a series of small GET /health requests one after another on one kept-alive
// connection, then downloads one large body. The ways take turns, in rounds, so that other
// work on the machine weighs on all alike; each figure is the best round.
//
// Figures to beat, for the gateway: download throughput at least 0.9 of direct and not below
// nginx's; requests per second at least 0.8 of direct and not below nginx's; under 1 ms of
// added median latency; its peak memory during the download under 8 MiB above its idle size.
//
// Usage: tolmare_gateway_bench [requests, default 2000] [download MiB, default 256]

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config/https_clients.h"
#include "platform/http_client.h"
#include "proxy/beast.h"
#include "proxy/gateway.h"

namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace phttp = tolmare::platform::http;
using Clock = std::chrono::steady_clock;

constexpr int rounds = 5;

fs::path fresh_folder(const char* name) {
    std::string templ = (fs::temp_directory_path() / (std::string(name) + "-XXXXXX")).string();
    if (!mkdtemp(templ.data())) return {};
    return templ;
}

// A child process with its standard input on a pipe (closed at the end) and its standard
// error dropped.
struct Child {
    pid_t pid = -1;
    int in = -1;
    int out = -1;  // its standard output, when asked for

    // The child ends with this process, even when this one is killed.
    bool spawn(std::vector<std::string> args, bool read_output) {
        int in_pipe[2], out_pipe[2] = {-1, -1};
        if (pipe(in_pipe) != 0 || (read_output && pipe(out_pipe) != 0)) return false;
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const pid_t parent = getpid();
        pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent) _exit(127);
            dup2(in_pipe[0], STDIN_FILENO);
            if (read_output) dup2(out_pipe[1], STDOUT_FILENO);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, STDERR_FILENO);
            close(in_pipe[1]);
            if (read_output) close(out_pipe[0]);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        close(in_pipe[0]);
        in = in_pipe[1];
        if (read_output) {
            close(out_pipe[1]);
            out = out_pipe[0];
        }
        if (pid < 0) {
            std::fprintf(stderr, "%s starten: %s\n", args[0].c_str(), std::strerror(errno));
            pid = -1;
            return false;
        }
        return true;
    }
    void end(int signal) {
        if (in >= 0) close(in);
        in = -1;
        if (pid <= 0) return;
        if (signal) kill(pid, signal);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
};

// zolk-dev, which ends when its standard input closes.
class Server {
public:
    bool start() {
        state_ = fresh_folder("zolk-dev-bench");
        if (state_.empty() || !child_.spawn({TOLMARE_ZOLK_DEV_PATH, "--port", "0", "--state", state_.string(),
                                             "--until-stdin-closes"},
                                            true))
            return false;
        FILE* lines = fdopen(child_.out, "r");
        char line[4096];
        while (std::fgets(line, sizeof line, lines)) {
            std::string l(line);
            if (!l.empty() && l.back() == '\n') l.pop_back();
            if (l == "klaar") break;
            if (l.starts_with("adres: ")) url_ = l.substr(7);
            if (l.starts_with("ca-cert: ")) ca_path_ = l.substr(9);
        }
        std::fclose(lines);
        std::ifstream f(ca_path_);
        std::stringstream s;
        s << f.rdbuf();
        ca_ = s.str();
        return !url_.empty() && !ca_.empty();
    }
    ~Server() {
        child_.end(0);
        std::error_code ec;
        if (!state_.empty()) fs::remove_all(state_, ec);
    }
    const std::string& url() const { return url_; }
    std::uint16_t port() const { return static_cast<std::uint16_t>(std::stoi(url_.substr(url_.rfind(':') + 1))); }
    const std::string& ca() const { return ca_; }
    const std::string& ca_path() const { return ca_path_; }

private:
    fs::path state_;
    Child child_;
    std::string url_, ca_, ca_path_;
};

std::uint16_t free_loopback_port() {
    asio::io_context io;
    asio::ip::tcp::acceptor a(io, {asio::ip::address_v4::loopback(), 0});
    return a.local_endpoint().port();
}

bool can_connect(std::uint16_t port) {
    asio::io_context io;
    asio::ip::tcp::socket s(io);
    beast::error_code ec;
    s.connect({asio::ip::address_v4::loopback(), port}, ec);
    return !ec;
}

// nginx in the foreground as one process, with a configuration of our own in a fresh folder.
class Nginx {
public:
    bool start(const Server& server) {
        dir_ = fresh_folder("nginx-bench");
        if (dir_.empty()) return false;
        port_ = free_loopback_port();
        const std::string d = dir_.string();
        std::ofstream conf(dir_ / "nginx.conf");
        // The server's certificate names 127.0.0.1 as an address; nginx checks names only, so
        // it verifies the name "localhost" that the certificate carries too.
        conf << "daemon off;\nmaster_process off;\nworker_processes 1;\npid " << d << "/nginx.pid;\n"
             << "error_log " << d << "/error.log;\nevents { worker_connections 64; }\n"
             << "http {\n  access_log off;\n"
             << "  client_body_temp_path " << d << "/body;\n  proxy_temp_path " << d << "/proxy;\n"
             << "  fastcgi_temp_path " << d << "/fastcgi;\n  uwsgi_temp_path " << d << "/uwsgi;\n"
             << "  scgi_temp_path " << d << "/scgi;\n"
             << "  upstream zolk {\n    server 127.0.0.1:" << server.port() << ";\n"
             << "    keepalive 8;\n    keepalive_requests 1000000;\n  }\n"
             << "  server {\n    listen 127.0.0.1:" << port_ << ";\n    keepalive_requests 1000000;\n"
             << "    location / {\n"
             << "      proxy_pass https://zolk;\n      proxy_http_version 1.1;\n"
             << "      proxy_set_header Connection \"\";\n      proxy_buffering off;\n"
             << "      proxy_ssl_trusted_certificate " << server.ca_path() << ";\n"
             << "      proxy_ssl_verify on;\n      proxy_ssl_name localhost;\n"
             << "      proxy_ssl_session_reuse on;\n    }\n  }\n}\n";
        conf.close();
        if (!child_.spawn({"nginx", "-p", d, "-e", d + "/error.log", "-c", d + "/nginx.conf"}, false)) return false;
        // nginx says nothing when it is ready; it is once it takes a connection.
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (Clock::now() < deadline) {
            if (can_connect(port_)) return true;
            int status = 0;
            if (waitpid(child_.pid, &status, WNOHANG) == child_.pid) {
                child_.pid = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::fprintf(stderr, "nginx did not start; its log is %s/error.log\n", d.c_str());
        return false;
    }
    ~Nginx() {
        child_.end(SIGTERM);
        std::error_code ec;
        if (!dir_.empty()) fs::remove_all(dir_, ec);
    }
    std::uint16_t port() const { return port_; }
    pid_t pid() const { return child_.pid; }

private:
    fs::path dir_;
    Child child_;
    std::uint16_t port_ = 0;
};

// One way to the server; get() answers the number of body bytes, or nullopt on failure.
class Way {
public:
    virtual ~Way() = default;
    virtual std::optional<std::size_t> get(const std::string& target) = 0;
};

// Straight to the server, with the transport the core uses.
class Direct : public Way {
public:
    Direct(phttp::Client client, std::string url) : session_(std::move(client)), url_(std::move(url)) {}
    std::optional<std::size_t> get(const std::string& target) override {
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

// A page's connection to a local proxy: the gateway or nginx.
class ThroughProxy : public Way {
public:
    ThroughProxy(std::uint16_t port, std::string prefix) : socket_(io_), prefix_(std::move(prefix)) {
        socket_.connect({asio::ip::address_v4::loopback(), port});
        socket_.set_option(asio::ip::tcp::no_delay(true));
        buffer_.reserve(64 * 1024);  // else Beast reads 512 bytes at a time
        sink_.resize(1024 * 1024);
    }
    std::optional<std::size_t> get(const std::string& target) override {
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
        // The body is read as a page would: in large reads, the framing taken apart as it
        // streams past.
        std::size_t bytes = 0;
        while (!parser.is_done()) {
            parser.get().body().data = sink_.data();
            parser.get().body().size = sink_.size();
            http::read(socket_, buffer_, parser, ec);
            if (ec == http::error::need_buffer) ec = {};
            if (ec) return std::nullopt;
            bytes += sink_.size() - parser.get().body().size;
        }
        return bytes;
    }

private:
    asio::io_context io_;
    asio::ip::tcp::socket socket_;
    beast::flat_buffer buffer_;
    std::string prefix_;
    std::vector<char> sink_;  // touched whole at the start, so it is part of the idle size
};

struct Figures {
    const char* name;
    Way* way;
    std::vector<double> latencies;  // ms, of every request
    double best_rps = 0;
    double best_mib_s = 0;
    double median() {
        std::sort(latencies.begin(), latencies.end());
        return latencies.empty() ? 0 : latencies[latencies.size() / 2];
    }
};

// Requests in blocks that take turns between the ways; each round's rate per way counts.
bool requests(std::vector<Figures>& ways, int count) {
    for (int i = 0; i < 100; ++i)
        for (auto& w : ways)
            if (!w.way->get("/health")) {
                std::fprintf(stderr, "a request %s failed\n", w.name);
                return false;
            }
    constexpr int block = 50;
    const int per_round = std::max(block, count / rounds);
    for (int r = 0; r < rounds; ++r) {
        std::vector<double> seconds(ways.size(), 0);
        for (int done = 0; done < per_round; done += block)
            for (std::size_t k = 0; k < ways.size(); ++k)
                for (int i = 0; i < block && done + i < per_round; ++i) {
                    const auto t0 = Clock::now();
                    if (!ways[k].way->get("/health")) {
                        std::fprintf(stderr, "a request %s failed\n", ways[k].name);
                        return false;
                    }
                    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
                    ways[k].latencies.push_back(ms);
                    seconds[k] += ms / 1000;
                }
        for (std::size_t k = 0; k < ways.size(); ++k)
            ways[k].best_rps = std::max(ways[k].best_rps, per_round / seconds[k]);
    }
    return true;
}

long status_kib(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with(field)) return std::atol(line.c_str() + std::strlen(field));
    return -1;
}

// Downloads in turns; answers the gateway's largest rise of peak memory above the size it had
// just before one of its downloads, in KiB (the gateway runs in this process), or -1.
long downloads(std::vector<Figures>& ways, std::size_t mib, const Way* gateway, bool& ok) {
    const std::string target = "/api/v1/test/download?bytes=" + std::to_string(mib * 1024 * 1024);
    long rise = -1;
    ok = true;
    for (int r = 0; r < rounds && ok; ++r)
        for (auto& w : ways) {
            bool measured = false;
            long idle = 0;
            if (w.way == gateway) {
                std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts afresh
                idle = status_kib("VmRSS:");
                measured = idle > 0 && status_kib("VmHWM:") <= idle + 64;
            }
            const auto t0 = Clock::now();
            const auto bytes = w.way->get(target);
            if (!bytes || *bytes != mib * 1024 * 1024) {
                std::fprintf(stderr, "a download %s failed\n", w.name);
                ok = false;
                break;
            }
            const double s = std::chrono::duration<double>(Clock::now() - t0).count();
            w.best_mib_s = std::max(w.best_mib_s, static_cast<double>(mib) / s);
            if (measured) rise = std::max(rise, status_kib("VmHWM:") - idle);
        }
    return rise;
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
    Nginx nginx;
    if (!nginx.start(server)) return 2;
    // Direct requests go as the core's own clients send them.
    phttp::ClientSettings settings;
    settings.ca_pem = server.ca();
    auto client = phttp::Client::build(tolmare::config::set_client_user_agent(std::move(settings)));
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
    ThroughProxy through(gateway->address().port, "/p/" + gateway->path_token());
    ThroughProxy proxied(nginx.port(), "");
    std::vector<Figures> ways = {{"direct", &direct, {}}, {"gateway", &through, {}}, {"nginx", &proxied, {}}};
    if (!requests(ways, count)) return 2;
    bool downloaded = false;
    const long rise_kib = downloads(ways, mib, &through, downloaded);
    if (!downloaded) return 2;

    auto& d = ways[0];
    auto& g = ways[1];
    auto& n = ways[2];
    const double d_median = d.median(), g_median = g.median(), n_median = n.median();
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) < 0) load[0] = -1;
    std::printf("load average at the end: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
    std::printf("%d GET /health one after another on one connection per way, best of %d rounds:\n", count, rounds);
    for (auto* w : {&d, &g, &n})
        std::printf("  %-8s %8.0f requests/s (%.2f of direct), median %.3f ms\n", w->name, w->best_rps,
                    w->best_rps / d.best_rps, w->median());
    std::printf("  added median latency: gateway %.3f ms, nginx %.3f ms\n", g_median - d_median,
                n_median - d_median);
    std::printf("download of %zu MiB, best of %d each way:\n", mib, rounds);
    for (auto* w : {&d, &g, &n})
        std::printf("  %-8s %8.0f MiB/s (%.2f of direct)\n", w->name, w->best_mib_s, w->best_mib_s / d.best_mib_s);
    if (rise_kib >= 0)
        std::printf("  gateway's peak memory above its idle size during a download: %.1f MiB\n", rise_kib / 1024.0);
    else
        std::printf("  gateway's peak memory could not be measured (/proc/self/clear_refs)\n");

    struct Target {
        const char* what;
        bool met;
    };
    const Target targets[] = {
        {"download at least 0.9 of direct", g.best_mib_s >= 0.9 * d.best_mib_s},
        {"download not below nginx", g.best_mib_s >= n.best_mib_s},
        {"requests/s at least 0.8 of direct", g.best_rps >= 0.8 * d.best_rps},
        {"requests/s not below nginx", g.best_rps >= n.best_rps},
        {"added median latency under 1 ms", g_median - d_median < 1.0},
        {"peak memory under 8 MiB above idle", rise_kib >= 0 && rise_kib < 8 * 1024},
    };
    bool all = true;
    for (const auto& t : targets) {
        std::printf("target: %s: %s\n", t.what, t.met ? "yes" : "NO");
        all = all && t.met;
    }
    return all ? 0 : 1;
}
