#pragma once
// The development Zolk server as a real process for a test: started on a free port with its
// state in a fresh temporary folder (without the demo data set unless asked), ready when the
// constructor returns, stopped (and its folder removed) by the destructor. Faults and the
// presented certificate are set through its control routes.

#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/http_client.h"
#include "support/process.h"

namespace tolmare::test {

class ZolkDev {
public:
    struct Options {
        std::string host = "127.0.0.1";
        std::string certificate = "normal";  // "normal", "other-ca" or "wrong-name"
        // The state folder of another instance: this one then serves with the same authority
        // and devices, as a LAN and a relay address of one server do. Empty: a folder of its own.
        std::filesystem::path shared_state;
        int port = 0;  // 0: a free port
        bool demo = false;  // a new state folder gets the demo set (its start-up code pairs Anna de Vries)
    };
    ZolkDev();
    explicit ZolkDev(const Options& options);
    ~ZolkDev();
    ZolkDev(const ZolkDev&) = delete;
    ZolkDev& operator=(const ZolkDev&) = delete;

    const std::string& base_url() const { return base_url_; }  // "https://127.0.0.1:PORT"
    int port() const { return port_; }
    const std::string& ca_pem() const { return ca_pem_; }
    const std::string& check_number() const { return lines_.at("controlegetal"); }
    const std::string& pairing_code() const { return lines_.at("koppelcode"); }
    const std::filesystem::path& state_dir() const { return state_; }
    // A start-up line `name: value` of the server; empty when it printed none.
    std::string announced(const std::string& name) const;

    // A request to a control route (trusting whatever certificate the server presents);
    // throws when it gets no 2xx answer.
    nlohmann::json control(const std::string& method, const std::string& path, const nlohmann::json& body);
    void add_fault(const nlohmann::json& fault) { control("POST", "/__zolk/faults", fault); }
    void clear_faults() { control("DELETE", "/__zolk/faults", nullptr); }
    void present_certificate(const std::string& which) {
        control("PUT", "/__zolk/certificate", {{"certificate", which}});
    }
    // What arrived so far, oldest first: method, path, query, version, peer, headers as
    // [name, value] pairs in order, body_length.
    nlohmann::json requests() { return control("GET", "/__zolk/requests", nullptr)["requests"]; }
    void clear_requests() { control("DELETE", "/__zolk/requests", nullptr); }
    // A fresh one-time pairing code; with a device name it serves only a claim for that name.
    std::string issue_pairing_code(const std::optional<std::string>& device_name = std::nullopt) {
        return control("POST", "/__zolk/pairing-codes",
                       device_name ? nlohmann::json{{"device_name", *device_name}} : nlohmann::json::object())["code"];
    }

    // Pairs a device through the claim route, as the client does; answers its bearer token.
    std::string pair_device(const std::string& device_name = "proefapparaat");
    // What the recording routes hold, one object per conversation (GET /__zolk/recordings).
    nlohmann::json recordings() { return control("GET", "/__zolk/recordings", nullptr)["recordings"]; }

private:
    std::filesystem::path state_;
    bool owns_state_ = true;
    std::optional<Process> process_;
    std::map<std::string, std::string> lines_;
    std::string base_url_;
    int port_ = 0;
    std::string ca_pem_;
};

// The fixture of a test suite that shares one zolk-dev, started before its first test and
// stopped after its last; every test leaves it without faults and with its normal
// certificate. `Suite` is the deriving fixture, so that each suite has a server of its own.
template <class Suite>
class ZolkDevSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = new ZolkDev(); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void TearDown() override {
        server().clear_faults();
        server().present_certificate("normal");
    }
    static ZolkDev& server() { return *server_; }
    static std::string url(const std::string& path) { return server().base_url() + path; }

private:
    static inline ZolkDev* server_ = nullptr;
};

// A port on 127.0.0.1 that nothing listens on, for as long as the object lives: its socket is
// bound and never listens, so a connection to it is refused, and no other process (a server
// that binds a free port, an outgoing connection) can take the port meanwhile.
class ClosedPort {
public:
    ClosedPort();
    ~ClosedPort();
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;
    int port() const { return port_; }
    // Gives the port up, for a server the test starts on it at once.
    void release();

private:
    int fd_ = -1;
    int port_ = 0;
};

// A port on 127.0.0.1 that takes connections and never says a word: a TLS handshake with it
// waits until the client gives up. The port closes with the object.
class SilentPort {
public:
    SilentPort();
    ~SilentPort();
    SilentPort(const SilentPort&) = delete;
    SilentPort& operator=(const SilentPort&) = delete;
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

}  // namespace tolmare::test
