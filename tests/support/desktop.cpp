#include "support/desktop.h"
#include "support/private_bus.h"
#include "support/zolk_dev.h"

#include <algorithm>
#include <arpa/inet.h>
#include <openssl/evp.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace tolmare::test {

namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// Generous: a loaded two-core machine starts WebKit slowly. Waits end on their condition.
constexpr auto start_deadline = wait_deadline;
constexpr int reply_timeout_s = 120;

int connect_loopback(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// One HTTP/1.1 exchange with the driver; the connection closes after the answer.
DriverAnswer http(int port, const std::string& method, const std::string& path, const std::string& body) {
    const int fd = connect_loopback(port);
    if (fd < 0) throw std::runtime_error("driver not reachable");
    timeval tv{reply_timeout_s, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    if (method != "GET") request += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    request += "\r\n";
    if (method != "GET") request += body;
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string response;
    char buf[8192];
    for (;;) {
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        response.append(buf, static_cast<std::size_t>(n));
    }
    close(fd);
    DriverAnswer answer;
    if (response.size() < 12) throw std::runtime_error("no answer from the driver to " + method + " " + path);
    answer.status = std::stoi(response.substr(9, 3));
    const auto head_end = response.find("\r\n\r\n");
    std::string payload = head_end == std::string::npos ? "" : response.substr(head_end + 4);
    // The driver may answer chunked; its bodies are one JSON value, so the chunk framing is cut.
    if (response.substr(0, head_end).find("chunked") != std::string::npos) {
        std::string joined;
        std::size_t pos = 0;
        while (pos < payload.size()) {
            const auto eol = payload.find("\r\n", pos);
            if (eol == std::string::npos) break;
            const std::size_t size = std::stoul(payload.substr(pos, eol - pos), nullptr, 16);
            if (size == 0) break;
            joined += payload.substr(eol + 2, size);
            pos = eol + 2 + size + 2;
        }
        payload = joined;
    }
    const json parsed = json::parse(payload, nullptr, false);
    answer.value = parsed.is_object() && parsed.contains("value") ? parsed["value"] : json(nullptr);
    return answer;
}

}  // namespace

Desktop::Desktop(bool window_manager, const std::string& screen) {
    // -noreset: when its last client leaves, an X server resets and drops a client that was
    // connecting meanwhile; a test starts its next client right after the last one ended.
    xvfb_ = std::make_unique<Process>("/usr/bin/Xvfb",
                                      std::vector<std::string>{"-displayfd", "1", "-screen", "0", screen + "x24",
                                                               "-nolisten", "tcp", "-noreset"});
    const auto display = xvfb_->read_line();
    if (!display || display->empty()) throw std::runtime_error("Xvfb did not start");
    env_["DISPLAY"] = ":" + *display;
    // The toolkit would prefer a Wayland compositor of the machine to this display.
    env_["WAYLAND_DISPLAY"] = std::nullopt;
    // Not the machine's session bus setup: that would start the accessibility bus and its
    // registry on the toolkit's first call, and the registry can outlive this desktop.
    bus_ = start_private_bus();
    const auto address = bus_->read_line();
    if (!address || address->empty()) throw std::runtime_error("dbus-daemon did not start");
    env_["DBUS_SESSION_BUS_ADDRESS"] = *address;
    if (window_manager) {
        // Openbox runs the startup command once it manages the screen.
        wm_ = std::make_unique<Process>("/usr/bin/openbox",
                                        std::vector<std::string>{"--sm-disable", "--startup", "/bin/echo klaar"}, env_);
        // It may print messages of its own first.
        std::optional<std::string> line;
        while ((line = wm_->read_line()) && *line != "klaar") {
        }
        if (!line) throw std::runtime_error("openbox did not start");
    }
}

Desktop::~Desktop() {
    for (auto* p : {wm_.get(), bus_.get(), xvfb_.get()})
        if (p) {
            p->kill(SIGTERM);
            p->wait();
        }
}

void Desktop::kill_display() {
    xvfb_->kill(SIGKILL);
    xvfb_->wait();
}

WebDriver::WebDriver(const Desktop& desktop, const Env& extra) : env_(desktop.env()) {
    for (const auto& [name, value] : extra) env_[name] = value;
    launch();
}

namespace {

// The TCP port on 127.0.0.1 that process `pid` itself listens on, read from its own descriptors;
// 0 while it listens on none.
int listening_port(pid_t pid) {
    std::vector<std::string> sockets;
    std::error_code ec;
    const std::filesystem::path proc = "/proc/" + std::to_string(pid);
    for (const auto& fd : std::filesystem::directory_iterator(proc / "fd", ec)) {
        const auto target = std::filesystem::read_symlink(fd.path(), ec).string();
        if (!ec && target.starts_with("socket:[")) sockets.push_back(target.substr(8, target.size() - 9));
    }
    std::ifstream table(proc / "net" / "tcp");
    std::string line;
    std::getline(table, line);  // the column names
    while (std::getline(table, line)) {
        std::istringstream row(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        row >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
        // 0A: listening; 0100007F: 127.0.0.1 as the kernel writes it.
        if (state != "0A" || !local.starts_with("0100007F:")) continue;
        if (std::find(sockets.begin(), sockets.end(), inode) != sockets.end())
            return static_cast<int>(std::stoul(local.substr(9), nullptr, 16));
    }
    return 0;
}

}  // namespace

void WebDriver::launch() {
    // Port 0: the driver binds a free port itself, and the port it listens on is read from its
    // own sockets, so the wait never mistakes another process's listener for it.
    driver_ = std::make_unique<Process>("/usr/bin/WebKitWebDriver", std::vector<std::string>{"--port=0"}, env_);
    port_ = 0;
    const bool up = eventually(
        [&] {
            if (port_ == 0) port_ = listening_port(driver_->pid());
            if (port_ == 0) return false;
            try {
                return http(port_, "GET", "/status", "").status == 200;
            } catch (const std::runtime_error&) {
                return false;
            }
        },
        start_deadline);
    if (!up) throw std::runtime_error("WebKitWebDriver did not listen");
}

WebDriver::~WebDriver() {
    if (!session_.empty()) {
        try {
            end_session();
        } catch (...) {
        }
    }
    driver_->kill(SIGTERM);
    driver_->wait();
}

void WebDriver::start_session(const std::string& binary, const std::vector<std::string>& args) {
    if (!start_retried(binary, args, "")) throw std::runtime_error("WebDriver: no session");
}

bool WebDriver::start_ready_session(const std::string& binary, const std::vector<std::string>& args,
                                    const std::string& ready) {
    return start_retried(binary, args, ready);
}

// The driver hands the client an inspector port it found free a moment before; another process
// on a busy machine can take it first, and the session then never comes, or its page never
// answers. Once, the driver and the client it launched go and a new driver tries again (the JS
// window kit does the same).
bool WebDriver::start_retried(const std::string& binary, const std::vector<std::string>& args,
                              const std::string& ready) {
    const json caps = {{"capabilities",
                        {{"alwaysMatch",
                          {{"browserName", "tolmare"},
                           {"webkitgtk:browserOptions", {{"binary", binary}, {"args", args}}}}}}}};
    for (int attempt = 0;; ++attempt) {
        std::string failure;
        try {
            const auto answer = http(port_, "POST", "/session", caps.dump());
            if (answer.status == 200 && answer.value.contains("sessionId")) {
                session_ = answer.value["sessionId"].get<std::string>();
                if (ready.empty() || wait_until(ready)) return true;
                failure = "the page never became ready";
            } else {
                failure = "no session: " + answer.value.dump();
            }
        } catch (const std::runtime_error& e) {
            failure = e.what();
        }
        std::fprintf(stderr, "WebDriver: %s%s\n", failure.c_str(), attempt > 0 ? "" : "; once more with a new driver");
        if (attempt > 0) return false;
        session_.clear();
        stop_driver();
        launch();
    }
}

DriverAnswer WebDriver::command(const std::string& method, const std::string& path, const json& body) {
    return http(port_, method, "/session/" + session_ + path, body.dump());
}

DriverAnswer WebDriver::execute_async(const std::string& script, const json& args) {
    return command("POST", "/execute/async", {{"script", script}, {"args", args}});
}

bool WebDriver::screenshot(const std::string& name) {
    const auto answer = command("GET", "/screenshot");
    if (answer.status != 200 || !answer.value.is_string()) return false;
    const auto& text = answer.value.get_ref<const std::string&>();
    std::string png(text.size() / 4 * 3 + 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(png.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0) return false;
    // EVP_DecodeBlock counts the padding as zero bytes.
    const auto padding = static_cast<std::size_t>(std::count(text.end() - std::min<std::size_t>(2, text.size()), text.end(), '='));
    png.resize(static_cast<std::size_t>(n) - padding);
    const auto dir = std::filesystem::path(TOLMARE_BUILD_DIR) / "ui-screens";
    std::filesystem::create_directories(dir);
    std::ofstream out(dir / (name + ".png"), std::ios::binary);
    out << png;
    return static_cast<bool>(out);
}

bool WebDriver::wait_until(const std::string& script, std::chrono::seconds deadline) {
    return eventually(
        [&] {
            const auto answer = command("POST", "/execute/sync", {{"script", script}, {"args", json::array()}});
            return answer.status == 200 && answer.value == true;
        },
        deadline);
}

namespace {

// The first child process of any thread of `pid` (the client the driver launched); -1 for none.
pid_t first_child(pid_t pid) {
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream in(task.path() / "children");
        pid_t first = -1;
        if (in >> first) return first;
    }
    return -1;
}

}  // namespace

// The driver and the client it launched, which would otherwise hold the client's single
// instance for the next one.
void WebDriver::stop_driver() {
    const pid_t child = first_child(driver_->pid());
    if (child >= 0) ::kill(child, SIGKILL);
    driver_->kill(SIGKILL);
    driver_->wait();
    // Dead (gone, or a zombie until its new parent reaps it) means its lock is free.
    const auto until = Clock::now() + std::chrono::seconds(5);
    while (child >= 0 && Clock::now() < until) {
        std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
        std::string pid, name, state;
        if (!(stat >> pid >> name >> state) || state == "Z") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void WebDriver::end_session() {
    const std::string id = session_;
    session_.clear();
    http(port_, "DELETE", "/session/" + id, "");
    // The client ends a little after the answer; a next client must not find it still running.
    const auto until = Clock::now() + start_deadline;
    while (first_child(driver_->pid()) >= 0 && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

pid_t WebDriver::client_pid() const { return first_child(driver_->pid()); }

}  // namespace tolmare::test
