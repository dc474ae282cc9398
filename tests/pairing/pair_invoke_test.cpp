// Pairing as the page drives it: tolmare-invoke as a real process against the development Zolk,
// with the token going into a real keyring on a private session bus.

#include <csignal>
#include <functional>
#include <gtest/gtest.h>

#include "support/keyring_session.h"
#include "support/page_client.h"
#include "support/process.h"
#include "support/temp_home.h"
#include "support/zolk_dev.h"

namespace tolmare::pairing {
namespace {

namespace fs = std::filesystem;
namespace http = platform::http;
using json = nlohmann::json;

const std::string already_text =
    "Dit apparaat is al gekoppeld aan een Zolk. Ontkoppel het eerst en koppel daarna opnieuw.";
const std::string secondary_text =
    "Tolmare draait al in een ander venster. Sluit dit venster en gebruik het Tolmare-icoon in het systeemvak.";

class PairThroughInvoke : public test::ZolkDevSuite<PairThroughInvoke> {
protected:
    void SetUp() override {
        ASSERT_TRUE(keyring.ready());
        server().clear_requests();
    }

    static json pair_args(const std::string& code, const std::string& check_number) {
        return {{"code", code},
                {"deviceName", " Laptop van Anna "},
                {"baseUrl", server().base_url()},
                {"relayUrl", nullptr},
                {"fingerprint", check_number}};
    }
    std::optional<std::string> stored_token() {
        return keyring.tool_lookup({{"service", "nl.dravoli.tolmare"}, {"username", "device-token"}});
    }
    void expect_nothing_stored() {
        EXPECT_FALSE(fs::exists(home.data_dir() / "config.json"));
        EXPECT_FALSE(fs::exists(home.data_dir() / "ca-cert.pem"));
        EXPECT_EQ(stored_token(), std::nullopt);
    }
    int claims_seen() {
        int n = 0;
        for (const auto& r : server().requests()) n += r["path"] == "/api/v1/pair/claim";
        return n;
    }
    // What the server says about the holder of `token`.
    static json who_has(const std::string& token) {
        http::ClientSettings settings;
        settings.ca_pem = server().ca_pem();
        auto client = http::Client::build(settings);
        EXPECT_TRUE(client);
        auto r = http::fetch(*client, {"GET", server().base_url() + "/api/v1/me",
                                       {{"Authorization", "Bearer " + token}}, {}});
        if (!r || r->status != 200) return nullptr;
        return json::parse(r->body);
    }

    test::TempHome home;
    test::KeyringSession keyring{home};
};

TEST_F(PairThroughInvoke, PairsUnpairsAndRefusesTheUsedCode) {
    const std::string code = server().issue_pairing_code();
    std::string check_number;
    for (char c : server().check_number()) check_number += static_cast<char>(std::tolower(c));

    test::InvokeSession invoke;
    const json paired = invoke.call("pair", pair_args(" " + code + " ", check_number));
    ASSERT_TRUE(paired.contains("ok")) << paired.dump();
    const json user_id = paired["ok"]["user_id"];
    // The members in the answer's own order, as the page reads them.
    EXPECT_EQ(invoke.last_line(), R"({"id":1,"ok":{"user_id":)" + user_id.dump() + R"(,"base_url":")" +
                                      server().base_url() + R"(","device_name":"Laptop van Anna","route":"LAN"}})");
    EXPECT_EQ(invoke.call("is_paired"), (json{{"ok", true}}));

    const auto token = stored_token();
    ASSERT_TRUE(token);
    const json me = who_has(*token);
    ASSERT_TRUE(me.is_object());
    EXPECT_EQ((json{{"user_id", me["user_id"]}, {"device_name", me["device_name"]}, {"platform", me["platform"]}}),
              (json{{"user_id", user_id}, {"device_name", "Laptop van Anna"}, {"platform", "linux"}}))
        << me.dump();
    EXPECT_EQ(json::parse(test::read_file(home.data_dir() / "config.json")),
              (json{{"base_url", server().base_url()},
                    {"user_id", user_id},
                    {"device_name", "Laptop van Anna"},
                    {"relay_url", nullptr}}));
    EXPECT_TRUE(fs::exists(home.data_dir() / "ca-cert.pem"));

    // The pairing started the gateway: a page request through it reaches the server with the
    // new device token.
    const json base = invoke.call("proxy_base");
    ASSERT_TRUE(base.contains("ok") && base["ok"].is_string()) << base.dump();
    const std::string address = base["ok"];
    const std::string prefix = "http://127.0.0.1:";
    ASSERT_EQ(address.rfind(prefix, 0), 0u) << address;
    const auto slash = address.find('/', prefix.size());
    ASSERT_NE(slash, std::string::npos);
    const auto port = static_cast<std::uint16_t>(std::stoi(address.substr(prefix.size(), slash - prefix.size())));
    const auto answer = test::page_request(
        port, "GET " + address.substr(slash) + "/api/v1/test/echo HTTP/1.1\r\nHost: 127.0.0.1\r\n"
              "Origin: tolmare://localhost\r\nConnection: close\r\n\r\n");
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->status, 200u) << answer->body;
    std::optional<std::string> authorization;
    const json echo = json::parse(answer->body);
    for (const auto& h : echo["headers"])
        if (h[0] == "Authorization") authorization = h[1].get<std::string>();
    EXPECT_EQ(authorization, "Bearer " + *token);

    EXPECT_EQ(invoke.call("unpair"), (json{{"ok", nullptr}}));
    EXPECT_EQ(invoke.call("proxy_base"), (json{{"ok", nullptr}})) << "unpair stops the gateway";
    EXPECT_EQ(invoke.call("is_paired"), (json{{"ok", false}}));
    expect_nothing_stored();
    EXPECT_EQ(invoke.call("unpair"), (json{{"ok", nullptr}})) << "unpaired already";

    EXPECT_EQ(invoke.call("pair", pair_args(code, check_number)),
              (json{{"err", "koppelen mislukt (410 Gone). Controleer de code — die is 10 minuten geldig."}}));
    expect_nothing_stored();
    EXPECT_EQ(invoke.finish(), 0);

    // Neither the code, the check number nor the token ever reaches the log.
    const std::string log = test::read_file(home.log_file());
    for (const std::string& secret : {code, *token, check_number, server().check_number()})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

TEST_F(PairThroughInvoke, PairingAndUnpairingKilledMidwayLeaveOneStateAfterTheNextStart) {
    const fs::path ca_cert = home.data_dir() / "ca-cert.pem";
    const fs::path config = home.data_dir() / "config.json";
    // Runs `command` in a client that is killed (SIGKILL) while the keyring holds it up, once
    // `reached` holds; answers whether the keyring ended up with a token.
    // A pairing asks the keyring before it claims: the claim is held by the server until the
    // keyring is held too, so the kill lands while the token is being stored.
    auto killed_during = [&](const json& request, const std::function<bool()>& reached) {
        const bool pairing = request["cmd"] == "pair";
        if (pairing) server().add_fault({{"route", "/api/v1/pair/claim"}, {"hold", true}});
        test::Process invoke(TOLMARE_INVOKE_PATH, {});
        invoke.write(json{{"id", 1}, {"cmd", "app_versie"}}.dump() + "\n");
        EXPECT_TRUE(invoke.read_line());
        if (!pairing) keyring.hold_keyring();
        invoke.write(request.dump() + "\n");
        if (pairing) {
            EXPECT_TRUE(test::eventually([&] { return claims_seen() == 1; }));
            keyring.hold_keyring();
            server().control("POST", "/__zolk/release", nullptr);
        }
        EXPECT_TRUE(test::eventually(reached));
        invoke.kill(SIGKILL);
        invoke.wait();
        keyring.release_keyring();
        // The keyring finishes what the killed client had asked; the lookup waits for that.
        return stored_token().has_value();
    };
    // The next start of the client: it tidies up, and a pairing with a new code works.
    auto next_start = [&](const std::string& left) {
        test::InvokeSession next;
        EXPECT_EQ(next.call("is_paired"), (json{{"ok", false}}));
        EXPECT_EQ(next.call("proxy_base"), (json{{"ok", nullptr}}));
        // The tidy-up runs beside the first commands; its log line comes once it is done.
        const std::string tidied = "[tolmare_client_lib::pairing][info] onderbroken koppeling opgeruimd: " + left + "\n";
        EXPECT_TRUE(test::eventually([&] { return test::read_file(home.log_file()).find(tidied) != std::string::npos; }))
            << test::read_file(home.log_file());
        EXPECT_FALSE(fs::exists(ca_cert));
        EXPECT_FALSE(stored_token());
        EXPECT_FALSE(fs::exists(home.data_dir() / "config.json.tmp"));
        const json paired = next.call("pair", pair_args(server().issue_pairing_code(), server().check_number()));
        EXPECT_TRUE(paired.contains("ok")) << paired.dump();
        EXPECT_EQ(next.call("is_paired"), (json{{"ok", true}}));
        EXPECT_EQ(next.finish(), 0);
    };

    const std::string used = server().issue_pairing_code();
    const json pair_request = {{"id", 2}, {"cmd", "pair"}, {"args", pair_args(used, server().check_number())}};
    const bool token_left = killed_during(pair_request, [&] { return fs::exists(ca_cert); });
    server().clear_faults();
    EXPECT_FALSE(fs::exists(config)) << "not paired";
    // A kill in the middle of writing config.json leaves its temporary file as well.
    test::write_file(home.data_dir() / "config.json.tmp", "{\"base_url\": \"https://");
    next_start(std::string("ca-cert.pem, config.json.tmp") + (token_left ? ", device-token" : ""));

    const bool token_kept = killed_during({{"id", 2}, {"cmd", "unpair"}}, [&] { return !fs::exists(config); });
    EXPECT_TRUE(fs::exists(ca_cert));
    next_start(std::string("ca-cert.pem") + (token_kept ? ", device-token" : ""));
}

TEST_F(PairThroughInvoke, RefusalsKeepTheDeviceAsItWas) {
    const test::ClosedPort closed;
    const std::string unused = "https://127.0.0.1:" + std::to_string(closed.port());
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string base_url;
        std::string check_number;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"wrong check number", {}, server().base_url(), "00000-00000-00000-00000",
         "Het controlegetal komt NIET overeen met deze Zolk. Stop met koppelen en waarschuw je beheerder — mogelijk "
         "zit er iets tussen jou en de Zolk."},
        {"server presents another authority", [] { server().present_certificate("other-ca"); }, server().base_url(),
         server().check_number(),
         "De beveiligde verbinding met de Zolk kon niet worden opgezet. Controleer het adres, of vraag je beheerder "
         "om hulp."},
        {"a server that is no Zolk", [] { server().add_fault({{"route", "/api/v1/pair/ca"}, {"status", 404}}); },
         server().base_url(), server().check_number(),
         "Op dit adres antwoordt geen Zolk die het controlegetal ondersteunt. Controleer het adres, of werk de Zolk "
         "bij — koppelen zonder controlegetal kan niet meer, omdat de koppelcode dan over een onbeveiligde "
         "verbinding zou gaan."},
        {"nothing answers", {}, unused, server().check_number(),
         "De Zolk is niet bereikbaar op dit adres. Controleer of de Zolk aanstaat en of het adres klopt — inclusief "
         "het poortnummer, meestal :8443 (bijvoorbeeld https://zolk.local:8443)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server().clear_faults();
        server().present_certificate("normal");
        if (c.arrange) c.arrange();
        json args = pair_args(server().issue_pairing_code(), c.check_number);
        args["baseUrl"] = c.base_url;
        const auto run = test::run_invoke({{{"id", 1}, {"cmd", "pair"}, {"args", args}}});
        EXPECT_EQ(run.answer(1), (json{{"id", 1}, {"err", c.expected}}));
        expect_nothing_stored();
    }
    EXPECT_EQ(claims_seen(), 0) << "the code never left the device";
}

// A keyring that cannot take the token ends the pairing before the code is claimed: each code
// still pairs a device whose keyring works. The page gets one Dutch sentence; the keyring's own
// words go to the log only.
TEST_F(PairThroughInvoke, AKeyringThatCannotStoreStopsThePairingBeforeTheCodeIsUsed) {
    const std::string refused =
        "De sleutelbos van deze computer is niet beschikbaar of op slot, dus Tolmare kan de koppeling niet bewaren. "
        "Ontgrendel de sleutelbos (of log opnieuw in op de computer) en probeer het daarna opnieuw. De koppelcode "
        "is nog niet gebruikt.";
    const std::vector<std::pair<std::string, std::function<void(test::KeyringSession&)>>> spoilt = {
        {"the login collection is locked", [](test::KeyringSession& k) { EXPECT_TRUE(k.lock_login()); }},
        {"the keyring daemon is gone", [](test::KeyringSession& k) { k.stop_keyring(); }},
    };
    std::vector<std::string> codes;
    for (const auto& [name, spoil] : spoilt) {
        SCOPED_TRACE(name);
        test::TempHome other;
        test::KeyringSession broken(other);
        ASSERT_TRUE(broken.ready());
        spoil(broken);
        codes.push_back(server().issue_pairing_code());
        const auto run =
            test::run_invoke({{{"id", 1}, {"cmd", "pair"}, {"args", pair_args(codes.back(), server().check_number())}}});
        EXPECT_EQ(run.answer(1), (json{{"id", 1}, {"err", refused}}));
        EXPECT_FALSE(fs::exists(other.data_dir() / "config.json"));
        EXPECT_FALSE(fs::exists(other.data_dir() / "ca-cert.pem"));
        const std::string log = test::read_file(other.log_file());
        EXPECT_NE(log.find("[tolmare_client_lib::pairing][warning] koppelen afgebroken voor de claim, de sleutelbos "
                           "neemt niets aan: sleutelbos-proef opslaan: "),
                  std::string::npos)
            << log;
    }
    EXPECT_EQ(claims_seen(), 0) << "no code left the device";

    test::InvokeSession invoke;
    for (const auto& code : codes) {
        const json paired = invoke.call("pair", pair_args(code, server().check_number()));
        EXPECT_TRUE(paired.contains("ok")) << paired.dump();
        EXPECT_EQ(invoke.call("unpair"), (json{{"ok", nullptr}}));
    }
    EXPECT_EQ(invoke.finish(), 0);
    EXPECT_EQ(keyring.tool_lookup({{"service", "nl.dravoli.tolmare"}, {"username", "sleutelbos-proef"}}), std::nullopt)
        << "the probe is removed again";
}

// Both calls pass the guards at once; the second waits for the first and then finds the device
// paired, so it never claims and never mixes its server's data into the first one's.
TEST_F(PairThroughInvoke, TwoPairingsAtOnceMakeOnePairing) {
    const json args = pair_args(server().issue_pairing_code(), server().check_number());
    const auto run = test::run_invoke({{{"id", 1}, {"cmd", "pair"}, {"args", args}},
                                       {{"id", 2}, {"cmd", "pair"}, {"args", args}}});
    ASSERT_EQ(run.exit_code, 0);
    const json first = run.answer(1), second = run.answer(2);
    const json& won = first.contains("ok") ? first : second;
    const json& lost = first.contains("ok") ? second : first;
    ASSERT_TRUE(won.contains("ok")) << first.dump() << second.dump();
    EXPECT_EQ(lost["err"], already_text);
    EXPECT_EQ(claims_seen(), 1);
    const auto token = stored_token();
    ASSERT_TRUE(token);
    EXPECT_EQ(who_has(*token)["user_id"], won["ok"]["user_id"]);
}

TEST_F(PairThroughInvoke, SecondaryInstanceChangesNothing) {
    const std::string config = R"({"base_url": "https://zolk.example:8443"})";
    test::write_file(home.data_dir() / "config.json", config);
    test::Process first(TOLMARE_INVOKE_PATH, {});
    first.write("{\"id\": 1, \"cmd\": \"app_versie\"}\n");
    ASSERT_TRUE(first.read_line().has_value()) << "the first instance holds the lock once it answers";

    const auto run = test::run_invoke({
        {{"id", 1}, {"cmd", "pair"}, {"args", pair_args(server().issue_pairing_code(), server().check_number())}},
        {{"id", 2}, {"cmd", "unpair"}},
        {{"id", 3}, {"cmd", "is_paired"}},
    });
    EXPECT_EQ(run.answer(1), (json{{"id", 1}, {"err", secondary_text}}));
    EXPECT_EQ(run.answer(2), (json{{"id", 2}, {"err", secondary_text}}));
    EXPECT_EQ(run.answer(3), (json{{"id", 3}, {"ok", true}})) << "asking needs no primary instance";
    EXPECT_EQ(test::read_file(home.data_dir() / "config.json"), config);
    EXPECT_EQ(server().requests().size(), 0u);

    first.close_stdin();
    EXPECT_EQ(first.wait(), 0);
}

}  // namespace
}  // namespace tolmare::pairing
