// Starting the gateway from the stored pairing into the application's state: skips, start,
// replacement, a start racing with a change of the pairing, stop, and the start-up task that
// the set-up launches (through tolmare-invoke).

#include <sys/resource.h>

#include <filesystem>
#include <gtest/gtest.h>
#include <cerrno>
#include <cstring>
#include <unistd.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <nlohmann/json.hpp>
#include <fstream>
#include <regex>
#include <sstream>

#include "common/log.h"
#include "config/client_config.h"
#include "config/credentials.h"
#include "lib/app/app.h"
#include "lib/app/app_state.h"
#include "lib/app/runtime.h"
#include "lib/gateway/proxy_start.h"
#include "support/fake_notifier.h"
#include "support/fake_secret_store.h"
#include "support/log_capture.h"
#include "support/page_client.h"
#include "support/process.h"
#include "support/temp_home.h"
#include "support/zolk_dev.h"

namespace tolmare::lib {
namespace {

using json = nlohmann::json;

std::optional<test::PageAnswer> get(const std::string& base, const std::string& path) {
    const std::regex shape(R"(http://127\.0\.0\.1:(\d+)(/p/[0-9a-f]{32}))");
    std::smatch m;
    if (!std::regex_match(base, m, shape)) return std::nullopt;
    return test::page_request(static_cast<std::uint16_t>(std::stoi(m[1])),
                              "GET " + m[2].str() + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
}

// "127.0.0.1:<port>" and the token of a base address.
std::string address_of(const std::string& base) { return base.substr(7, base.find("/p/") - 7); }
std::string token_of(const std::string& base) { return base.substr(base.find("/p/") + 3); }

bool refuses(const std::string& base) {
    const auto port = std::stoi(base.substr(std::string("http://127.0.0.1:").size()));
    try {
        test::PageClient c(static_cast<std::uint16_t>(port));
        return false;
    } catch (const std::exception&) {
        return true;
    }
}

class StartTest : public test::ZolkDevSuite<StartTest> {
public:
    StartTest() {
        auto state = std::make_unique<lib::AppState>();
        state->data_dir = home.data_dir();
        app.manage(std::move(state));
    }
    ~StartTest() override { stop_gateway(app); }

    void pair(std::string base_url, std::optional<std::string> ca = std::nullopt) {
        ASSERT_TRUE(config::write_client_config(home.data_dir(), {std::move(base_url), 7, "laptop", std::nullopt}));
        test::write_file(home.data_dir() / "ca-cert.pem", ca.value_or(server().ca_pem()));
    }
    json base() { return proxy_base(app); }
    std::optional<std::string> authorization_seen_by_server(const std::string& base_address) {
        const auto answer = get(base_address, "/api/v1/test/echo");
        if (!answer || answer->status != 200) throw std::runtime_error("geen echo");
        const json echo = json::parse(answer->body);
        for (const auto& h : echo["headers"])
            if (h[0] == "Authorization") return h[1].get<std::string>();
        return std::nullopt;
    }

    test::TempHome home;
    test::FakeSecretStoreScope secrets;
    test::LogCapture log;
    lib::Runtime runtime{2, 2};
    test::FakeNotifier notifier;
    lib::App app{runtime, notifier, nullptr};
};

TEST_F(StartTest, APairingThatCannotServeStartsNoGateway) {
    struct Case {
        std::string name;
        std::function<void(StartTest&)> prepare;
        std::vector<std::string> logged;
    };
    const std::vector<Case> cases = {
        {"fresh installation", [](StartTest&) {}, {}},
        {"base_url not https", [](StartTest& t) { t.pair("http://192.0.2.10:8443"); }, {}},
        {"config.json unreadable",
         [](StartTest& t) { test::write_file(t.home.data_dir() / "config.json", "{\"base_url\": 5}"); }, {}},
        {"ca-cert.pem missing",
         [](StartTest& t) {
             t.pair(server().base_url());
             std::filesystem::remove(t.home.data_dir() / "ca-cert.pem");
         },
         {}},
        {"certificate text without a certificate",
         [](StartTest& t) { t.pair(server().base_url(), "geen certificaat\n"); },
         {"tolmare_client_lib|warning|verbindingslaag niet gestart: CA-cert bevat geen certificaat (PEM met "
          "'BEGIN CERTIFICATE' verwacht)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(home.data_dir());
        std::filesystem::create_directories(home.data_dir());
        test::LogCapture fresh;
        c.prepare(*this);
        start_proxy(app, home.data_dir());
        EXPECT_EQ(base(), nullptr);
        EXPECT_EQ(fresh.lines(), c.logged);
    }
}

TEST_F(StartTest, StartsReplacesAndStops) {
    pair(server().base_url());
    start_proxy(app, home.data_dir());
    const json first = base();
    ASSERT_TRUE(first.is_string());
    const std::string first_base = first;
    ASSERT_TRUE(get(first_base, "/")) << first_base;
    EXPECT_EQ(authorization_seen_by_server(first_base), std::nullopt) << "no device token stored";

    ASSERT_TRUE(config::store_device_token("apparaat-token"));
    start_proxy(app, home.data_dir());
    const std::string second_base = base();
    EXPECT_EQ(address_of(second_base), address_of(first_base)) << "the page's policy names the one address";
    EXPECT_NE(token_of(second_base), token_of(first_base));
    const auto old_token = get(first_base, "/");
    ASSERT_TRUE(old_token);
    EXPECT_EQ(old_token->status, 403u) << "the replaced gateway's token opens nothing";
    EXPECT_EQ(authorization_seen_by_server(second_base), "Bearer apparaat-token");

    // A start that is skipped leaves the running gateway alone.
    pair("http://192.0.2.10:8443");
    start_proxy(app, home.data_dir());
    EXPECT_EQ(base(), second_base);

    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "tolmare_client_lib::proxy|info|interne verbindingslaag luistert op http://" +
                                   address_of(first_base),
                               "tolmare_client_lib|info|verbindingslaag actief op http://" + address_of(first_base),
                               "tolmare_client_lib::proxy|info|interne verbindingslaag luistert op http://" +
                                   address_of(second_base),
                               "tolmare_client_lib|info|verbindingslaag actief op http://" + address_of(second_base),
                           }));

    stop_gateway(app);
    EXPECT_EQ(base(), nullptr);
    EXPECT_TRUE(refuses(second_base));
}

// The page's policy is written before any gateway runs: the origin it names is where every
// gateway of the process listens, unless another program took the port meanwhile.
TEST_F(StartTest, EveryGatewayListensAtTheOriginThePageWasGiven) {
    const std::string origin = gateway_origin(app);
    ASSERT_TRUE(origin.starts_with("http://127.0.0.1:")) << origin;
    pair(server().base_url());
    for (int i = 0; i < 2; ++i) {
        start_proxy(app, home.data_dir());
        ASSERT_TRUE(base().is_string());
        EXPECT_TRUE(base().get<std::string>().starts_with(origin + "/p/")) << base();
        stop_gateway(app);
    }
    EXPECT_EQ(gateway_origin(app), origin);

    // Another program on that port: the gateway takes another, and the next page is told.
    const int other = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    at.sin_port = htons(static_cast<std::uint16_t>(std::stoi(origin.substr(origin.rfind(':') + 1))));
    ASSERT_EQ(::bind(other, reinterpret_cast<sockaddr*>(&at), sizeof at), 0) << std::strerror(errno);
    ASSERT_EQ(::listen(other, 1), 0);
    start_proxy(app, home.data_dir());
    ::close(other);
    ASSERT_TRUE(base().is_string());
    EXPECT_FALSE(base().get<std::string>().starts_with(origin + "/")) << base();
    EXPECT_TRUE(base().get<std::string>().starts_with(gateway_origin(app) + "/p/")) << base();
}

TEST_F(StartTest, AStartThatRacedWithAPairingChangeLeavesNoGateway) {
    pair(server().base_url());
    start_proxy(app, home.data_dir());
    const std::string running = base();

    // The change comes after the start has read the pairing and before it registers.
    proxy::GatewayOptions options;
    options.pacer = [this] {
        pairing_changed(app);
        return proxy::pace_every(proxy::route_reset_interval);
    };
    start_proxy(app, home.data_dir(), options);
    EXPECT_EQ(base(), nullptr);
    EXPECT_TRUE(refuses(running)) << "the change stopped the gateway that ran";

    start_proxy(app, home.data_dir());
    EXPECT_TRUE(base().is_string()) << "a later start registers again";
}

// The gateway's base address in a tolmare-invoke that runs the set-up, once its start-up task
// has registered one.
std::string base_of(test::Process& invoke) {
    json answer;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (int id = 1; std::chrono::steady_clock::now() < deadline; ++id) {
        invoke.write(json{{"id", id}, {"cmd", "proxy_base"}}.dump() + "\n");
        const auto line = invoke.read_line();
        if (!line) break;
        answer = json::parse(*line);
        if (answer["ok"].is_string()) return answer["ok"];
    }
    throw std::runtime_error("geen verbindingslaag: " + answer.dump());
}

// Without a session bus the keyring cannot be asked; the gateway then runs without a token.
const std::map<std::string, std::optional<std::string>> no_desktop = {{"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
                                                                      {"DISPLAY", std::nullopt}};

TEST_F(StartTest, TheStartUpTaskOfTheSetUpStartsTheGateway) {
    pair(server().base_url());
    test::Process invoke(TOLMARE_INVOKE_PATH, {}, no_desktop);
    const auto probe = get(base_of(invoke), "/__tolmare/verbinding");
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->body, R"({"verbonden":true,"route":"LAN"})");
    invoke.close_stdin();
    EXPECT_EQ(invoke.wait(), 0);
}

int open_descriptors(pid_t pid) {
    const auto dir = std::filesystem::path("/proc") / std::to_string(pid) / "fd";
    return static_cast<int>(
        std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator{}));
}

// Connections that wait in the kernel's queue for the listener on `port` to accept them: a
// listening socket's receive queue in /proc/net/tcp. Nullopt when nothing listens there.
std::optional<unsigned long> accept_queue(std::uint16_t port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues;
        fields >> slot >> local >> remote >> state >> queues;
        if (state != "0A" || std::stoul(local.substr(local.find(':') + 1), nullptr, 16) != port) continue;
        return std::stoul(queues.substr(queues.find(':') + 1), nullptr, 16);
    }
    return std::nullopt;
}

TEST_F(StartTest, AGatewayOutOfDescriptorsPausesAndServesAgain) {
    pair(server().base_url());
    test::Process invoke(TOLMARE_INVOKE_PATH, {}, no_desktop);
    const std::string base = base_of(invoke);
    const auto port = static_cast<std::uint16_t>(std::stoi(address_of(base).substr(10)));

    rlimit files{};
    ASSERT_EQ(prlimit(invoke.pid(), RLIMIT_NOFILE, nullptr, &files), 0);
    const int at_rest = open_descriptors(invoke.pid());
    files.rlim_cur = static_cast<rlim_t>(at_rest + 8);
    ASSERT_EQ(prlimit(invoke.pid(), RLIMIT_NOFILE, &files, nullptr), 0);

    // The flood takes every descriptor the gateway has left; a page's connection waits behind it.
    std::vector<std::unique_ptr<test::PageClient>> flood;
    for (int i = 0; i < 40; ++i) flood.push_back(std::make_unique<test::PageClient>(port));
    test::PageClient page(port);
    // The flood goes only once the gateway has run out: on a busy machine it may not have come
    // to the accepts yet, and a flood dropped before them takes nothing away.
    const auto ran_out = [&] { return test::read_file(home.log_file()).find("proxy: accept faalde") != std::string::npos; };
    ASSERT_TRUE(test::eventually(ran_out))
        << "the gateway never ran out of descriptors: " << open_descriptors(invoke.pid()) << " open of " << files.rlim_cur;
    flood.clear();
    // The page asks once the gateway has taken every connection from its queue, the page's
    // among them, and closed the flood's: a request read while the flood's sockets are still
    // being closed can find no descriptor for its upstream connection, which is answered 502,
    // a failure told. Only the page's own connection is left open then.
    const auto given_back = [&] { return accept_queue(port) == 0u && open_descriptors(invoke.pid()) <= at_rest + 1; };
    ASSERT_TRUE(test::eventually(given_back)) << "the flood's descriptors were given back: "
                                             << open_descriptors(invoke.pid()) << " open, " << at_rest << " at rest, "
                                             << accept_queue(port).value_or(0) << " waiting to be accepted";
    ASSERT_TRUE(page.send("GET /p/" + token_of(base) + "/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    const auto answer = page.read();
    ASSERT_TRUE(answer) << "served again once descriptors are free\n" << test::read_file(home.log_file());
    EXPECT_EQ(answer->status, 200u) << answer->body << "\n" << test::read_file(home.log_file());

    invoke.close_stdin();
    EXPECT_EQ(invoke.wait(), 0);
    const std::string written = test::read_file(home.log_file());
    std::size_t failures = 0;
    for (auto at = written.find("proxy: accept faalde"); at != std::string::npos;
         at = written.find("proxy: accept faalde", at + 1))
        ++failures;
    EXPECT_EQ(failures, 1u) << written;
}

}  // namespace
}  // namespace tolmare::lib
