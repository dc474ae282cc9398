/*
 * Runs the development server as a child process and talks to it over HTTPS, and holds ports that
 * refuse or ignore clients. The constructor reads the server's start-up lines into a map and takes
 * the address and the CA certificate from it, so the other methods can rely on both. Pairing a
 * device first asks a control route for a code and then claims it on the public route. Failures
 * surface as exceptions, which end the test that caused them.
 */
#include "support/zolk_dev.h"

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

#include "support/temp_dir.h"
#include "support/temp_home.h"

namespace tolmare::test {

namespace fs = std::filesystem;
namespace http = platform::http;

ZolkDev::ZolkDev() : ZolkDev(Options{}) {}

ZolkDev::ZolkDev(const Options& options) {
    if (options.shared_state.empty()) {
        state_ = make_temp_dir("zolk-dev");
    } else {
        // The folder belongs to the instance that made it, and that one removes it when it ends.
        // It should therefore outlive the instances that share its state.
        state_ = options.shared_state;
        owns_state_ = false;
    }
    // Port 0: the server binds a free port and prints it; its standard input closing (the
    // test process ending in any way) ends it too. A test starts from an empty state, or from
    // the demo set when it asks for it.
    std::vector<std::string> args{"--port", std::to_string(options.port), "--state", state_.string(),
                                  "--host", options.host, "--certificate", options.certificate, "--until-stdin-closes"};
    if (!options.demo) args.push_back("--no-demo");
    process_.emplace(TOLMARE_ZOLK_DEV_PATH, args);
    for (;;) {
        const auto line = process_->read_line();
        if (!line) throw std::runtime_error("zolk-dev stopped before it was ready");
        if (*line == "klaar") break;
        const auto sep = line->find(": ");
        if (sep != std::string::npos) lines_[line->substr(0, sep)] = line->substr(sep + 2);
    }
    // at() throws when the server did not announce the line, so a missing address stops the test
    // here.
    base_url_ = lines_.at("adres");
    port_ = std::stoi(base_url_.substr(base_url_.rfind(':') + 1));
    ca_pem_ = read_file(lines_.at("ca-cert"));
}

ZolkDev::~ZolkDev() {
    if (process_) {
        process_->kill(SIGTERM);
        // The server must be gone before its folder is removed, or it could still write there.
        process_->wait();
    }
    std::error_code ec;
    if (owns_state_) fs::remove_all(state_, ec);
}

std::string ZolkDev::announced(const std::string& name) const {
    const auto it = lines_.find(name);
    return it == lines_.end() ? std::string() : it->second;
}

nlohmann::json ZolkDev::control(const std::string& method, const std::string& path, const nlohmann::json& body) {
    http::ClientSettings settings;
    // A test may have the server present a certificate of another authority or for a wrong name;
    // the control routes must stay reachable then.
    settings.trust = http::Trust::any;
    settings.limits.total = std::chrono::seconds(30);
    auto client = http::Client::build(settings);
    if (!client) throw std::runtime_error(client.error().full());
    http::Request request{method, base_url_ + path, {{"Content-Type", "application/json"}}, {}};
    // A null body sends no content at all, while an empty object is sent as "{}".
    if (!body.is_null()) request.body = body.dump();
    auto response = http::fetch(*client, request);
    if (!response) throw std::runtime_error("zolk-dev " + path + ": " + response.error().full());
    // Integer division accepts the whole 2xx range: 201 / 100 is 2, 302 / 100 is 3. The answer
    // must also hold JSON, since parse throws on anything else.
    if (response->status / 100 != 2)
        throw std::runtime_error("zolk-dev " + path + ": " + std::to_string(response->status) + " " + response->body);
    return nlohmann::json::parse(response->body);
}

std::string ZolkDev::pair_device(const std::string& device_name) {
    http::ClientSettings settings;
    settings.trust = http::Trust::any;
    settings.limits.total = std::chrono::seconds(30);
    auto client = http::Client::build(settings);
    if (!client) throw std::runtime_error(client.error().full());
    const nlohmann::json body = {{"code", issue_pairing_code()}, {"device_name", device_name}, {"platform", "linux"}};
    auto response = http::fetch(
        *client, {"POST", base_url_ + "/api/v1/pair/claim", {{"Content-Type", "application/json"}}, body.dump()});
    if (!response || response->status != 200) throw std::runtime_error("zolk-dev: koppelen mislukt");
    return nlohmann::json::parse(response->body)["token"];
}

ClosedPort::ClosedPort() {
    // Close-on-exec keeps the socket out of programs the test starts; an inherited copy would hold
    // the port after release().
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The port in addr is still 0, so bind lets the kernel choose one and getsockname reads back
    // which.
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error("no closed port");
    port_ = ntohs(addr.sin_port);
}

ClosedPort::~ClosedPort() { release(); }

void ClosedPort::release() {
    if (fd_ >= 0) close(fd_);
    // With -1 stored, a second call, such as the destructor's after an explicit release, does not
    // close a descriptor number that may be in use again.
    fd_ = -1;
}

SilentPort::SilentPort() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The kernel completes connections for a listening socket by itself, so clients connect
    // although accept is never called.
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd_, 8) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error("no silent port");
    port_ = ntohs(addr.sin_port);
}

SilentPort::~SilentPort() {
    if (fd_ >= 0) close(fd_);
}

}  // namespace tolmare::test
