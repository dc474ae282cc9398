// Workload: an nginx that this benchmark starts in a fresh folder (four workers, its own
// self-signed certificate) serves two fixed files over HTTPS on 127.0.0.1: a 15-byte
// /health and a large body. Three ways reach it: straight (HTTPS with the core's own
// transport, trusting that certificate alone), through a local gateway of ours (trusting it
// the same way), and through a second nginx as a reverse proxy (one process, plain HTTP to
// 127.0.0.1, HTTPS with keep-alive to the upstream, buffering off). Each way is run with 1, 8
// and 64 kept-alive connections at once, one thread each: first GET /health one after another
// on every connection, then downloads that share the same total among the connections. A
// round is a few slices of each way in turn (the order rotates), so that other work on the
// machine weighs on all alike; each figure is the median of the rounds, each ratio the median
// of the rounds' own ratios to direct. Beside the time, the CPU time of this process (clients
// and gateway) and of both nginx is counted: work per CPU second, which the load of others
// swings far less, tells a busy machine from a slower way.
//
// Peer: the upstream nginx; it serves files from the page cache, so its own speed does not
// swing between runs as a server of Python code does.
//
// Figures to beat, for the gateway, at every number of connections, judged per CPU second
// (the CPU of this process, which holds the clients and the gateway, and of both nginx) as the
// median of the rounds' own ratios: CPU per request not above the nginx proxy's; CPU per MiB
// downloaded not above nginx's, and downloads per CPU second at least 0.8 of direct; its peak
// memory during the downloads under 8 MiB per connection above its idle size; with 1 and 8
// connections, added median latency not above nginx's (with 64 requests in flight the median
// is their queue). The time figures are printed beside them; the load of others on the machine
// moves them several-fold between rounds. The load average is printed before and after.
//
// Usage: tolmare_gateway_bench [requests per round and way, default 1000]
//                              [download MiB per round and way, default 128]

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <barrier>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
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

// Many short rounds, each of a few slices per way in turn: the load of others comes and goes
// within a second, so the ways must see it alike, and a median of many paired rounds is what
// stays put.
constexpr int rounds = 15;
constexpr int slices = 4;
constexpr int connection_counts[] = {1, 8, 64};
// Fewer requests than this per connection and slice would time the threads' start more than
// the requests.
constexpr int min_requests_per_slice = 20;

int requests_per_slice(int requests_per_round, int connections) {
    return std::max(min_requests_per_slice, requests_per_round / (connections * slices));
}
constexpr std::string_view health_body = "{\"status\":\"ok\"}";

fs::path fresh_folder(const char* name) {
    std::string templ = (fs::temp_directory_path() / (std::string(name) + "-XXXXXX")).string();
    if (!mkdtemp(templ.data())) return {};
    return templ;
}

std::string read_text(const fs::path& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// A child process with its standard input on a pipe (closed at the end) and its standard
// output and error dropped.
struct Child {
    pid_t pid = -1;
    int in = -1;

    // The child ends with this process, even when this one is killed.
    bool spawn(std::vector<std::string> args) {
        int in_pipe[2];
        if (pipe(in_pipe) != 0) return false;
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const pid_t parent = getpid();
        pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent) _exit(127);
            dup2(in_pipe[0], STDIN_FILENO);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            close(in_pipe[1]);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(in_pipe[0]);
        in = in_pipe[1];
        if (pid < 0) {
            std::fprintf(stderr, "%s starten: %s\n", args[0].c_str(), std::strerror(errno));
            pid = -1;
            return false;
        }
        return true;
    }
    // Answers its exit status (as waitpid gives it), -1 when none ran.
    int end(int signal) {
        if (in >= 0) close(in);
        in = -1;
        if (pid <= 0) return -1;
        if (signal) kill(pid, signal);
        int status = -1;
        waitpid(pid, &status, 0);
        pid = -1;
        return status;
    }
};

// nginx cannot be given port 0, so a port the system handed out a moment ago is passed on.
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

// An nginx in the foreground with a configuration of its own; every path it writes lies in a
// folder `name` in `dir`. `processes` are the lines on its processes, `servers` the servers of
// its http block, for the port it is to listen on.
class Nginx {
public:
    bool start(const fs::path& dir, const std::string& name, const std::string& processes,
               const std::function<std::string(std::uint16_t)>& servers) {
        port_ = free_loopback_port();
        const std::string p = (dir / name).string();
        std::error_code ec;
        fs::create_directories(p, ec);
        std::ofstream conf(p + "/nginx.conf");
        conf << "daemon off;\n" << processes << "pid " << p << "/nginx.pid;\nerror_log " << p << "/error.log;\n"
             << "events { worker_connections 1024; }\n"
             << "http {\n  access_log off;\n"
             << "  client_body_temp_path " << p << "/body;\n  proxy_temp_path " << p << "/proxy;\n"
             << "  fastcgi_temp_path " << p << "/fastcgi;\n  uwsgi_temp_path " << p << "/uwsgi;\n"
             << "  scgi_temp_path " << p << "/scgi;\n"
             << "  keepalive_requests 1000000;\n  keepalive_timeout 600s;\n"
             << servers(port_) << "}\n";
        conf.close();
        if (!conf || !child_.spawn({"/usr/sbin/nginx", "-p", p, "-e", p + "/error.log", "-c", p + "/nginx.conf"}))
            return false;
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
        std::fprintf(stderr, "nginx (%s) did not start:\n%s\n", name.c_str(), read_text(p + "/error.log").c_str());
        return false;
    }
    // Ends it and its workers; nginx takes SIGTERM as "stop now".
    void stop() { child_.end(SIGTERM); }
    ~Nginx() { stop(); }
    std::uint16_t port() const { return port_; }
    // Its processes: the master and the workers it started (they stay, as none fails).
    std::vector<pid_t> processes() const {
        std::vector<pid_t> all{child_.pid};
        const auto id = std::to_string(child_.pid);
        std::ifstream children("/proc/" + id + "/task/" + id + "/children");
        for (pid_t p; children >> p;) all.push_back(p);
        return all;
    }

private:
    Child child_;
    std::uint16_t port_ = 0;
};

// The upstream's files and certificate, in a folder that goes with it.
class Upstream {
public:
    bool start(std::size_t total_bytes) {
        dir_ = fresh_folder("gateway-bench");
        if (dir_.empty()) return false;
        const std::string d = dir_.string();
        // The gateway and the direct client check the address, the nginx proxy the name.
        Child openssl;
        const bool spawned = openssl.spawn({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                            "ec_paramgen_curve:P-256", "-nodes", "-keyout", d + "/key.pem", "-out",
                                            d + "/cert.pem", "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                                            "subjectAltName=IP:127.0.0.1,DNS:localhost"});
        const int made = spawned ? openssl.end(0) : -1;
        if (!WIFEXITED(made) || WEXITSTATUS(made) != 0) {
            std::fprintf(stderr, "openssl req made no certificate\n");
            return false;
        }
        cert_ = read_text(dir_ / "cert.pem");
        // Started as root, nginx serves as "nobody": the files are for everyone to read, the
        // folder for everyone to pass through, the key for its owner only.
        std::error_code ec;
        fs::create_directories(dir_ / "files", ec);
        fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec, ec);
        std::ofstream(dir_ / "files" / "health") << health_body;
        for (const int n : connection_counts)
            if (!tolmare::bench::write_source(dir_ / "files" / body_name(n), total_bytes / (n * slices))) {
                std::fprintf(stderr, "%s schrijven mislukt\n", body_name(n).c_str());
                return false;
            }
        for (const auto& file : fs::directory_iterator(dir_ / "files"))
            fs::permissions(file.path(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                             fs::perms::others_read, ec);
        fs::permissions(dir_ / "files", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                            fs::perms::others_read | fs::perms::others_exec, ec);
        // Enough workers that the upstream is not what limits 64 connections on either way,
        // each with a listener of its own: one shared listener hands connections that open one
        // after another mostly to one worker, a different one each run.
        const std::string processes_lines = "worker_processes " + std::to_string(workers) + ";\n";
        const bool started = nginx_.start(dir_, "upstream", processes_lines, [&](std::uint16_t port) {
            std::ostringstream block;
            block << "  server {\n    listen 127.0.0.1:" << port << " ssl reuseport;\n"
                  << "    ssl_certificate " << d << "/cert.pem;\n    ssl_certificate_key " << d << "/key.pem;\n"
                  << "    root " << d << "/files;\n  }\n";
            return block.str();
        });
        // Its port may take connections before all workers are there; their CPU time counts.
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (started && processes().size() < 1 + workers && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (started && processes().size() < 1 + workers) std::fprintf(stderr, "nginx started too few workers\n");
        return started && processes().size() == 1 + workers;
    }
    // The second nginx: a reverse proxy in front of this one, as one process.
    bool start_proxy(Nginx& proxy) const {
        const std::string d = dir_.string();
        return proxy.start(dir_, "proxy", "master_process off;\nworker_processes 1;\n", [&](std::uint16_t port) {
            std::ostringstream block;
            block << "  upstream files {\n    server 127.0.0.1:" << nginx_.port() << ";\n"
                  << "    keepalive 128;\n    keepalive_requests 1000000;\n  }\n"
                  << "  server {\n    listen 127.0.0.1:" << port << ";\n"
                  << "    location / {\n"
                  << "      proxy_pass https://files;\n      proxy_http_version 1.1;\n"
                  << "      proxy_set_header Connection \"\";\n      proxy_buffering off;\n"
                  // nginx checks a certificate's names only, not its addresses.
                  << "      proxy_ssl_trusted_certificate " << d << "/cert.pem;\n"
                  << "      proxy_ssl_verify on;\n      proxy_ssl_name localhost;\n"
                  << "      proxy_ssl_session_reuse on;\n    }\n  }\n";
            return block.str();
        });
    }
    ~Upstream() {
        nginx_.stop();
        std::error_code ec;
        if (!dir_.empty()) fs::remove_all(dir_, ec);
    }
    static constexpr std::size_t workers = 4;
    static std::string body_name(int connections) { return "body-" + std::to_string(connections); }
    std::string url() const { return "https://127.0.0.1:" + std::to_string(nginx_.port()); }
    std::uint16_t port() const { return nginx_.port(); }
    const std::string& cert() const { return cert_; }
    std::vector<pid_t> processes() const { return nginx_.processes(); }

private:
    fs::path dir_;
    std::string cert_;
    Nginx nginx_;
};

// One way to the upstream over one connection; get() answers the number of body bytes, or
// nullopt on failure.
class Way {
public:
    virtual ~Way() = default;
    virtual std::optional<std::size_t> get(const std::string& target) = 0;
};

// Straight to the upstream, with the transport the core uses.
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
        if (!head) std::fprintf(stderr, "direct %s: %s\n", target.c_str(), head.error().full().c_str());
        else if (head->status != 200) std::fprintf(stderr, "direct %s: %d\n", target.c_str(), head->status);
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
        // Else Beast reads 512 bytes at a time. Touched now, so that it is part of the idle
        // size and not counted as the gateway's.
        const auto room = buffer_.prepare(64 * 1024);
        std::memset(room.data(), 0, room.size());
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
    std::vector<char> sink_;
};

constexpr std::size_t direct_way = 0, gateway_way = 1, nginx_way = 2, way_count = 3;
constexpr const char* way_names[way_count] = {"direct", "gateway", "nginx"};

// What every connection does in one turn of one way.
struct Job {
    std::size_t way = 0;
    std::string target;
    int repeat = 0;
    std::size_t bytes = 0;  // each answer's body
    bool timed = false;     // keep each request's latency
    bool stop = false;
};

// One connection per way, served by a thread of its own that lives through all rounds, so
// that its stack and buffers belong to the idle size.
struct Connection {
    std::unique_ptr<Way> ways[way_count];
    std::vector<double> latencies[way_count];  // ms
    bool failed = false;
};

class Runner {
public:
    Runner(std::vector<std::unique_ptr<Connection>> connections)
        : connections_(std::move(connections)), sync_(static_cast<std::ptrdiff_t>(connections_.size() + 1)) {
        for (auto& c : connections_) threads_.emplace_back([this, c = c.get()] { serve(*c); });
    }
    ~Runner() {
        job_ = Job{};
        job_.stop = true;
        sync_.arrive_and_wait();
        for (auto& t : threads_) t.join();
    }
    // Runs `job` on every connection at once; answers the seconds until the last one was done,
    // or nullopt when a request failed.
    std::optional<double> turn(Job job) {
        job_ = std::move(job);
        const auto t0 = Clock::now();
        sync_.arrive_and_wait();
        sync_.arrive_and_wait();
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        for (auto& c : connections_)
            if (c->failed) return std::nullopt;
        return s;
    }
    std::vector<double> latencies(std::size_t way) const {
        std::vector<double> all;
        for (auto& c : connections_) all.insert(all.end(), c->latencies[way].begin(), c->latencies[way].end());
        return all;
    }
    std::size_t size() const { return connections_.size(); }

private:
    void serve(Connection& c) {
        for (;;) {
            sync_.arrive_and_wait();
            if (job_.stop) return;
            const Job& job = job_;
            for (int i = 0; i < job.repeat && !c.failed; ++i) {
                const auto t0 = Clock::now();
                const auto got = c.ways[job.way]->get(job.target);
                if (!got || *got != job.bytes) c.failed = true;
                if (job.timed)
                    c.latencies[job.way].push_back(
                        std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            }
            sync_.arrive_and_wait();
        }
    }

    std::vector<std::unique_ptr<Connection>> connections_;
    std::barrier<> sync_;
    Job job_;
    std::vector<std::thread> threads_;
};

// Seconds on a CPU, of a single-threaded process (nginx's are), exact to the nanosecond.
double cpu_seconds(pid_t pid) {
    std::ifstream schedstat("/proc/" + std::to_string(pid) + "/schedstat");
    double ns = 0;
    schedstat >> ns;
    return ns / 1e9;
}

// The CPU time of this process (clients and gateway) and of both nginx: the whole cost of
// what a way moved, which the load of others lengthens far less than the time it took.
class CpuMeter {
public:
    explicit CpuMeter(std::vector<pid_t> others) : others_(std::move(others)) {}
    double now() const {
        timespec t{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        double s = static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
        for (const pid_t p : others_) s += cpu_seconds(p);
        return s;
    }

private:
    std::vector<pid_t> others_;
};

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

// The rounds' figures of one way, and their ratios to direct's figure of the same round.
struct Series {
    std::vector<double> rate, ratio;
    double median_rate() const { return median(rate); }
    double median_ratio() const { return median(ratio); }
};

long status_kib(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with(field)) return std::atol(line.c_str() + std::strlen(field));
    return -1;
}

struct RowFigures {
    int connections = 0;
    Series rps[way_count], mib_s[way_count];
    // The same per CPU second, and their ratios to direct.
    Series rps_cpu[way_count], mib_cpu[way_count];
    double median_ms[way_count] = {};
    long rise_kib = -1;  // the gateway's largest rise of peak memory above idle
};

// Rounds of requests, then of downloads, in turns between the ways; nullopt on a failure.
std::optional<RowFigures> measure(Runner& runner, const CpuMeter& cpu, int requests_per_round,
                                  std::size_t total_bytes) {
    RowFigures f;
    const int n = static_cast<int>(runner.size());
    f.connections = n;
    const int per_connection = requests_per_slice(requests_per_round, n);
    for (std::size_t k = 0; k < way_count; ++k)
        if (!runner.turn({k, "/health", 20, health_body.size(), false, false})) {
            std::fprintf(stderr, "%d connections: a first request %s failed\n", n, way_names[k]);
            return std::nullopt;
        }

    auto rounds_of = [&](const Job& base, Series (&series)[way_count], Series (&per_cpu)[way_count], double amount,
                         bool memory) {
        for (int r = 0; r < rounds; ++r) {
            double seconds[way_count] = {}, cpu_s[way_count] = {};
            for (int slice = 0; slice < slices; ++slice) {
                for (std::size_t i = 0; i < way_count; ++i) {
                    Job job = base;
                    job.way = static_cast<std::size_t>(r + slice + static_cast<int>(i)) % way_count;
                    long idle = 0;
                    bool measured = false;
                    if (memory && job.way == gateway_way) {
                        std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts afresh
                        idle = status_kib("VmRSS:");
                        measured = idle > 0 && status_kib("VmHWM:") <= idle + 64;
                    }
                    const double cpu0 = cpu.now();
                    const auto s = runner.turn(job);
                    cpu_s[job.way] += cpu.now() - cpu0;
                    if (!s) {
                        std::fprintf(stderr, "%d connections: a request %s failed\n", n, way_names[job.way]);
                        return false;
                    }
                    if (measured) f.rise_kib = std::max(f.rise_kib, status_kib("VmHWM:") - idle);
                    seconds[job.way] += *s;
                }
            }
            for (std::size_t k = 0; k < way_count; ++k) {
                series[k].rate.push_back(amount * slices / seconds[k]);
                series[k].ratio.push_back(seconds[direct_way] / seconds[k]);
                per_cpu[k].rate.push_back(amount * slices / cpu_s[k]);
                per_cpu[k].ratio.push_back(cpu_s[direct_way] / cpu_s[k]);
            }
        }
        return true;
    };

    if (!rounds_of({0, "/health", per_connection, health_body.size(), true, false}, f.rps, f.rps_cpu,
                   static_cast<double>(per_connection) * n, false))
        return std::nullopt;
    for (std::size_t k = 0; k < way_count; ++k) f.median_ms[k] = median(runner.latencies(k));
    const std::size_t share = total_bytes / static_cast<std::size_t>(n * slices);
    if (!rounds_of({0, "/" + Upstream::body_name(n), 1, share, false, false}, f.mib_s, f.mib_cpu,
                   static_cast<double>(share * static_cast<std::size_t>(n)) / (1024 * 1024), true))
        return std::nullopt;
    return f;
}

void print_load(const char* when) {
    double load[3] = {-1, -1, -1};
    getloadavg(load, 3);
    std::printf("load average %s: %.2f %.2f %.2f\n", when, load[0], load[1], load[2]);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 1000;
    const std::size_t mib = argc > 2 ? static_cast<std::size_t>(std::atoi(argv[2])) : 128;
    if (count <= 0 || mib == 0 || argc > 3) {
        std::fprintf(stderr,
                     "usage: %s [requests per round and way, default 1000] [download MiB per round and way, "
                     "default 128]\n",
                     argv[0]);
        return 2;
    }
    const std::size_t total_bytes = mib * 1024 * 1024;
    print_load("at the start");

    Upstream upstream;
    if (!upstream.start(total_bytes)) return 2;
    Nginx proxy;
    if (!upstream.start_proxy(proxy)) return 2;
    // Direct requests go as the core's own clients send them.
    phttp::ClientSettings settings;
    settings.ca_pem = upstream.cert();
    auto client = phttp::Client::build(tolmare::config::set_client_user_agent(std::move(settings)));
    if (!client) {
        std::fprintf(stderr, "client: %s\n", client.error().full().c_str());
        return 2;
    }
    auto gateway = tolmare::proxy::launch_gateway({{upstream.url(), "LAN"}}, upstream.cert(), std::nullopt);
    if (!gateway) {
        std::fprintf(stderr, "gateway: %s\n", gateway.error().full().c_str());
        return 2;
    }
    const std::string prefix = "/p/" + gateway->path_token();
    auto nginx_processes = upstream.processes();
    nginx_processes.push_back(proxy.processes().front());
    const CpuMeter cpu(nginx_processes);

    std::printf("upstream: nginx, 4 workers, HTTPS on 127.0.0.1; %d rounds of %d slices per way in turns\n", rounds,
                slices);
    std::vector<RowFigures> rows;
    for (const int n : connection_counts) {
        std::vector<std::unique_ptr<Connection>> connections;
        try {
            for (int i = 0; i < n; ++i) {
                auto c = std::make_unique<Connection>();
                c->ways[direct_way] = std::make_unique<Direct>(*client, upstream.url());
                c->ways[gateway_way] = std::make_unique<ThroughProxy>(gateway->address().port, prefix);
                c->ways[nginx_way] = std::make_unique<ThroughProxy>(proxy.port(), "");
                connections.push_back(std::move(c));
            }
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%d connections: connect: %s\n", n, e.what());
            return 2;
        }
        Runner runner(std::move(connections));
        auto f = measure(runner, cpu, count, total_bytes);
        if (!f) return 2;
        const int per_connection = requests_per_slice(count, n) * slices;
        std::printf("%d connection%s per way, %d GET /health on each per round, then %zu MiB in all per round:\n", n,
                    n == 1 ? "" : "s", per_connection, mib);
        for (std::size_t k = 0; k < way_count; ++k)
            std::printf("  %-8s %8.0f requests/s (%.2f of direct), median latency %.3f ms; %6.0f MiB/s "
                        "(%.2f of direct)\n",
                        way_names[k], f->rps[k].median_rate(), f->rps[k].median_ratio(), f->median_ms[k],
                        f->mib_s[k].median_rate(), f->mib_s[k].median_ratio());
        for (std::size_t k = 0; k < way_count; ++k)
            std::printf("  %-8s per CPU second: %8.0f requests (%.2f of direct), %6.0f MiB (%.2f of direct)\n",
                        way_names[k], f->rps_cpu[k].median_rate(), f->rps_cpu[k].median_ratio(),
                        f->mib_cpu[k].median_rate(), f->mib_cpu[k].median_ratio());
        std::printf("  rounds, gateway to direct: requests/s");
        for (const double r : f->rps[gateway_way].ratio) std::printf(" %.2f", r);
        std::printf("; download");
        for (const double r : f->mib_s[gateway_way].ratio) std::printf(" %.2f", r);
        std::printf("\n  rounds, gateway to direct per CPU second: requests");
        for (const double r : f->rps_cpu[gateway_way].ratio) std::printf(" %.2f", r);
        std::printf("; download");
        for (const double r : f->mib_cpu[gateway_way].ratio) std::printf(" %.2f", r);
        std::printf("\n");
        if (f->rise_kib >= 0)
            std::printf("  gateway's peak memory above its idle size during the downloads: %.1f MiB\n",
                        f->rise_kib / 1024.0);
        else
            std::printf("  gateway's peak memory could not be measured (/proc/self/clear_refs)\n");
        std::fflush(stdout);
        rows.push_back(*f);
    }
    tolmare::proxy::stop_proxy(*gateway);
    print_load("at the end");

    // Judged on the work per CPU second, as the median of the rounds' own ratios: under the load
    // of others the time ratios swing several-fold between rounds, the CPU ones hardly.
    bool all = true;
    for (const auto& f : rows) {
        // Per round: the gateway's CPU per request (or per MiB) over nginx's, and the gateway's
        // download per CPU second as a share of direct.
        std::vector<double> req_to_nginx, mib_to_nginx;
        for (std::size_t r = 0; r < f.rps_cpu[gateway_way].rate.size(); ++r) {
            req_to_nginx.push_back(f.rps_cpu[nginx_way].rate[r] / f.rps_cpu[gateway_way].rate[r]);
            mib_to_nginx.push_back(f.mib_cpu[nginx_way].rate[r] / f.mib_cpu[gateway_way].rate[r]);
        }
        const double us = 1e6 / f.rps_cpu[gateway_way].median_rate();
        std::printf("%d connection%s: CPU per request: direct %.0f µs, gateway %.0f µs, nginx %.0f µs; gateway to nginx "
                    "%.2f (median of rounds); download per CPU second: gateway %.2f of direct, nginx %.2f\n",
                    f.connections, f.connections == 1 ? "" : "s", 1e6 / f.rps_cpu[direct_way].median_rate(), us,
                    1e6 / f.rps_cpu[nginx_way].median_rate(), median(req_to_nginx),
                    f.mib_cpu[gateway_way].median_ratio(), f.mib_cpu[nginx_way].median_ratio());
        struct Target {
            const char* what;
            bool met;
        };
        const double added_gateway = f.median_ms[gateway_way] - f.median_ms[direct_way];
        const double added_nginx = f.median_ms[nginx_way] - f.median_ms[direct_way];
        const Target targets[] = {
            {"CPU per request not above nginx's", median(req_to_nginx) <= 1.0},
            {"download per CPU second at least 0.8 of direct", f.mib_cpu[gateway_way].median_ratio() >= 0.8},
            {"CPU per MiB downloaded not above nginx's", median(mib_to_nginx) <= 1.0},
            {"added median latency not above nginx's", f.connections > 8 || added_gateway <= added_nginx},
            {"peak memory under 8 MiB per connection above idle",
             f.rise_kib >= 0 && f.rise_kib < 8 * 1024 * f.connections},
        };
        for (const auto& t : targets) {
            if (f.connections > 8 && std::string_view(t.what).starts_with("added")) continue;
            std::printf("target, %d connection%s: %s: %s\n", f.connections, f.connections == 1 ? "" : "s", t.what,
                        t.met ? "yes" : "NO");
            all = all && t.met;
        }
    }
    std::printf("verdict: %s\n", all ? "all targets met" : "a target was missed");
    return all ? 0 : 1;
}
