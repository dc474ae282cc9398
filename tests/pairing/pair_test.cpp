// The pairing in the process, against the development Zolk: the candidate addresses, every
// refusal with its text and nothing stored, the ways a pairing succeeds, and forgetting it.

#include <gtest/gtest.h>

#include <algorithm>

#include <functional>

#include "config/client_config.h"
#include "config/credentials.h"
#include "pairing/pair.h"
#include "pairing/unpair.h"
#include "support/fake_secret_store.h"
#include "support/log_capture.h"
#include "support/temp_home.h"
#include "support/zolk_dev.h"

namespace tolmare::pairing {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

const std::string connect_text =
    "De Zolk is niet bereikbaar op dit adres. Controleer of de Zolk aanstaat en of het adres klopt — inclusief het "
    "poortnummer, meestal :8443 (bijvoorbeeld https://zolk.local:8443).";
const std::string no_zolk_text =
    "Op dit adres antwoordt geen Zolk die het controlegetal ondersteunt. Controleer het adres, of werk de Zolk bij — "
    "koppelen zonder controlegetal kan niet meer, omdat de koppelcode dan over een onbeveiligde verbinding zou gaan.";
const std::string old_zolk_text =
    "Deze Zolk toont nog het korte controlegetal (oudere versie). Werk eerst de Zolk bij — deze app koppelt alleen "
    "nog met het controlegetal van 20 tekens.";
const std::string mismatch_text =
    "Het controlegetal komt NIET overeen met deze Zolk. Stop met koppelen en waarschuw je beheerder — mogelijk zit "
    "er iets tussen jou en de Zolk.";
const std::string short_text =
    "Het controlegetal is te kort — het bestaat uit 20 tekens (bv. A1B2C-3D4E5-F6A7B-8C9D0). Toont de Zolk er maar "
    "12, werk dan eerst de Zolk bij.";
const std::string https_text =
    "Koppelen kan alleen over een beveiligde verbinding (https). Controleer het adres van de Zolk.";
const std::string missing_check_text =
    "Vul het controlegetal in dat de Zolk bij de koppelcode toont. Zonder dat getal kan de app niet vaststellen dat "
    "hij met jóuw Zolk praat, en gaat de koppelcode niet de draad op.";
const std::string already_text =
    "Dit apparaat is al gekoppeld aan een Zolk. Ontkoppel het eerst en koppel daarna opnieuw.";

std::string with_crlf(const std::string& pem) {
    std::string out;
    for (char c : pem) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
}

// A reader's message names where in the answer it stopped; that depends on the server's layout.
std::string without_position(const std::string& text) {
    const auto at = text.rfind(" op regel ");
    return at == std::string::npos ? text : text.substr(0, at);
}

// An address where nothing listens, for the whole run; `other` gives a second one.
std::string closed_url(bool other = false) {
    static const test::ClosedPort first, second;
    return "https://127.0.0.1:" + std::to_string((other ? second : first).port());
}

TEST(CandidateList, OrderNormalisationAndTheLanAddress) {
    using Opt = std::optional<std::string>;
    struct Case {
        Opt base, relay;
        std::vector<std::string> candidates;
        Opt kept_relay;
        std::string lan;
    };
    const std::vector<Case> cases = {
        {"https://192.168.1.10", {}, {"https://192.168.1.10:8443"}, {}, "https://192.168.1.10:8443"},
        {{}, {}, {"https://zolk.local:8443"}, {}, "https://zolk.local:8443"},
        {"  ", " ", {"https://zolk.local:8443"}, {}, "https://zolk.local:8443"},
        // A relay alone is tried as typed, without a port added; it is also the LAN address.
        {{}, "https://203.0.113.5/", {"https://203.0.113.5"}, "https://203.0.113.5", "https://203.0.113.5"},
        // The same address in other letters is not tried twice.
        {"https://192.168.1.10:8443", "HTTPS://192.168.1.10:8443", {"https://192.168.1.10:8443"},
         "HTTPS://192.168.1.10:8443", "https://192.168.1.10:8443"},
        {" https://lan.example/ ", " https://relay.example// ", {"https://lan.example:8443", "https://relay.example"},
         "https://relay.example", "https://lan.example:8443"},
        // Only slashes: an empty relay address, which the https rule then refuses.
        {"https://lan.example", "/", {"https://lan.example:8443", ""}, "", "https://lan.example:8443"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base.value_or("<none>") + " | " + c.relay.value_or("<none>"));
        const auto got = candidate_list(c.base, c.relay, "https://zolk.local:8443");
        EXPECT_EQ(got.list, c.candidates);
        EXPECT_EQ(got.relay, c.kept_relay);
        EXPECT_EQ(lan_address(got), c.lan);
    }
}

TEST(PairAnswer, GivesTheFourKeysInOrder) {
    struct Case {
        PairResult result;
        std::string page;
    };
    const std::vector<Case> cases = {
        {{7, "https://192.168.1.10:8443", "Laptop van Anna", "LAN"},
         R"({"user_id":7,"base_url":"https://192.168.1.10:8443","device_name":"Laptop van Anna","route":"LAN"})"},
        {{-1, "https://relay.example", "", "relay"},
         R"({"user_id":-1,"base_url":"https://relay.example","device_name":"","route":"relay"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        EXPECT_EQ(to_json(c.result).dump(), c.page);
    }
}

class Pairing : public test::ZolkDevSuite<Pairing> {
protected:
    void SetUp() override { server().clear_requests(); }
    static std::string fingerprint() { return config::ca_fingerprint(server().ca_pem()); }

    PairArgs good_args() {
        return {server().issue_pairing_code(), "Laptop van Anna", server().base_url(), {}, server().check_number()};
    }
    fs::path data_file(const char* name) const { return home.data_dir() / name; }
    void expect_nothing_stored() {
        EXPECT_FALSE(fs::exists(data_file("config.json")));
        EXPECT_FALSE(fs::exists(data_file("ca-cert.pem")));
        EXPECT_EQ(store->size(), 0u);
        EXPECT_EQ(stored_reports, 0);
    }
    int claims_seen() {
        int n = 0;
        for (const auto& r : server().requests()) n += r["path"] == "/api/v1/pair/claim";
        return n;
    }

    // The pairing; `stored_reports` counts how often it reported a stored pairing.
    Result<PairResult> pair(const PairArgs& args) {
        return pairing::pair(home.data_dir(), args, [this] { ++stored_reports; });
    }
    Status unpair() {
        return pairing::unpair(home.data_dir(), [this] { ++changes; });
    }
    bool is_paired() const { return config::config_has_pairing(home.data_dir()); }

    test::TempHome home;
    test::FakeSecretStoreScope store;
    int stored_reports = 0;
    int changes = 0;
};

TEST_F(Pairing, AnAlreadyPairedDeviceIsRefusedBeforeAnyContact) {
    ASSERT_TRUE(config::write_client_config(home.data_dir(), {"https://zolk.example:8443", 1, "oud", {}}));
    const auto r = pair(good_args());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().full(), already_text);
    EXPECT_EQ(server().requests().size(), 0u);
    EXPECT_EQ(store->size(), 0u);
    EXPECT_FALSE(fs::exists(data_file("ca-cert.pem")));
    EXPECT_EQ(stored_reports, 0);
}

TEST_F(Pairing, EveryRefusalHasItsTextAndStoresNothing) {
    const std::string other_ca = test::read_file(server().state_dir() / "other-ca-cert.pem");
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::function<void(PairArgs&)> change;
        std::string expected;
        bool network = true;  // whether anything may reach the server
    };
    const auto answer = [](const char* route, json body) {
        server().add_fault({{"route", route}, {"json", std::move(body)}});
    };
    const std::vector<Case> cases = {
        {"plain http", {}, [](PairArgs& a) { a.base_url = "http://127.0.0.1:1"; }, https_text, false},
        {"relay not https", {}, [](PairArgs& a) { a.relay_url = "http://relay.example"; }, https_text, false},
        {"no check number", {}, [](PairArgs& a) { a.fingerprint = "  "; }, missing_check_text, false},
        {"19 digits", {}, [](PairArgs& a) { a.fingerprint = fingerprint().substr(0, 19); }, short_text, false},
        {"20 wrong digits", {}, [](PairArgs& a) { a.fingerprint = std::string(20, '0'); }, mismatch_text},
        {"65 digits", {}, [](PairArgs& a) { a.fingerprint = fingerprint() + "0"; }, mismatch_text},
        {"server shows the short check number",
         [&] { answer("/api/v1/pair/ca", {{"ca_cert", server().ca_pem()}, {"controlegetal_lengte", 12}}); }, {},
         old_zolk_text},
        {"server does not say how long",
         [&] { answer("/api/v1/pair/ca", {{"ca_cert", server().ca_pem()}}); }, {}, old_zolk_text},
        {"length of the wrong kind",
         [&] { answer("/api/v1/pair/ca", {{"ca_cert", server().ca_pem()}, {"controlegetal_lengte", "20"}}); }, {},
         no_zolk_text},
        {"no such route", [] { server().add_fault({{"route", "/api/v1/pair/ca"}, {"status", 404}}); }, {},
         no_zolk_text},
        {"not JSON", [] { server().add_fault({{"route", "/api/v1/pair/ca"}, {"text", "<html>"}}); }, {},
         no_zolk_text},
        {"member twice",
         [] { server().add_fault({{"route", "/api/v1/pair/ca"}, {"text", R"({"ca_cert":"a","ca_cert":"b"})"}}); },
         {}, no_zolk_text},
        {"answer over 1 MiB",
         [] { server().add_fault({{"route", "/api/v1/pair/ca"}, {"text", std::string(1100 * 1024, ' ')}}); }, {},
         no_zolk_text},
        {"nothing listens", {}, [](PairArgs& a) { a.base_url = closed_url(); }, connect_text},
        {"neither address answers", {},
         [](PairArgs& a) {
             a.base_url = closed_url();
             a.relay_url = closed_url(true);
         },
         "In de praktijk: " + connect_text + " Op afstand: " + connect_text},
        {"LAN silent, relay of another Zolk", {},
         [](PairArgs& a) {
             a.relay_url = a.base_url;
             a.base_url = closed_url();
             a.fingerprint = std::string(20, 'a');
         },
         mismatch_text},
        {"unknown code", {}, [](PairArgs& a) { a.code = "onbekend"; },
         "koppelen mislukt (401 Unauthorized). Controleer de code — die is 10 minuten geldig."},
        {"code made for another device", {},
         [](PairArgs& a) { a.code = server().issue_pairing_code("Laptop van Bram"); },
         "koppelen mislukt (403 Forbidden). Controleer de code — die is 10 minuten geldig."},
        {"claim answers another authority",
         [&] { answer("/api/v1/pair/claim", {{"user_id", 1}, {"token", "t"}, {"ca_cert", other_ca}}); }, {},
         "De Zolk gaf bij het koppelen een ander certificaat terug dan zojuist geverifieerd. Koppeling afgebroken — "
         "waarschuw je beheerder."},
        {"claim answer without token",
         [&] { answer("/api/v1/pair/claim", {{"user_id", 1}, {"ca_cert", server().ca_pem()}}); }, {},
         "koppel-respons lezen: ontbrekend veld `token`"},
        {"claim answer with a fractional user",
         [&] { answer("/api/v1/pair/claim", {{"user_id", 1.5}, {"token", "t"}, {"ca_cert", server().ca_pem()}}); },
         {}, "koppel-respons lezen: ongeldig type: een getal, verwacht een geheel getal (i64)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server().clear_faults();
        server().clear_requests();
        if (c.arrange) c.arrange();
        PairArgs args = good_args();
        if (c.change) c.change(args);
        const auto r = pair(args);
        ASSERT_FALSE(r) << r->base_url;
        EXPECT_EQ(without_position(r.error().full()), c.expected);
        expect_nothing_stored();
        if (!c.network) {
            EXPECT_EQ(server().requests().size(), 0u);
        }
    }
}

// The claim goes only to a server whose certificate the verified authority signed.
TEST_F(Pairing, ServerPresentingAnotherAuthorityNeverGetsTheCode) {
    server().present_certificate("other-ca");
    const auto r = pair(good_args());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().full(),
              "De beveiligde verbinding met de Zolk kon niet worden opgezet. Controleer het adres, of vraag je "
              "beheerder om hulp.");
    EXPECT_EQ(claims_seen(), 0);
    expect_nothing_stored();
}

TEST_F(Pairing, StoresThePairingForTheAddressThatAnswered) {
    struct Case {
        const char* name;
        std::function<void(PairArgs&)> change;
        std::string route;
        std::function<std::string(const PairArgs&)> stored_base;
        std::function<std::optional<std::string>(const PairArgs&)> stored_relay;
    };
    const std::string lan_down = closed_url();
    const std::vector<Case> cases = {
        {"LAN, check number in lowercase groups",
         [](PairArgs& a) {
             std::string typed;
             for (char c : server().check_number()) typed += c == '-' ? ' ' : static_cast<char>(std::tolower(c));
             a.fingerprint = typed;
         },
         "LAN", [](const PairArgs&) { return server().base_url(); }, [](const PairArgs&) { return std::nullopt; }},
        {"LAN down, relay answers, all 64 digits",
         [&](PairArgs& a) {
             a.relay_url = server().base_url() + "/";
             a.base_url = lan_down;
             a.fingerprint = fingerprint();
         },
         "relay", [&](const PairArgs&) { return lan_down; },
         [](const PairArgs&) { return std::optional<std::string>(server().base_url()); }},
        {"relay alone",
         [](PairArgs& a) {
             a.relay_url = " " + server().base_url() + "/ ";
             a.base_url.reset();
         },
         "relay", [](const PairArgs&) { return server().base_url(); },
         [](const PairArgs&) { return std::optional<std::string>(server().base_url()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PairArgs args = good_args();
        args.device_name = "  Laptop van Anna\t";
        c.change(args);
        stored_reports = 0;
        const auto r = pair(args);
        ASSERT_TRUE(r) << r.error().full();
        EXPECT_EQ(stored_reports, 1) << "reported once the pairing is in place";
        EXPECT_EQ(r->base_url, server().base_url());
        EXPECT_EQ(r->route, c.route);
        EXPECT_EQ(r->device_name, "Laptop van Anna");
        EXPECT_GT(r->user_id, 0);

        const auto stored = config::read_client_config(home.data_dir());
        ASSERT_TRUE(stored);
        EXPECT_EQ(*stored, (config::ClientConfig{c.stored_base(args), r->user_id, "Laptop van Anna",
                                                 c.stored_relay(args)}));
        // As the claim sent it: the same authority, with its own line ends.
        EXPECT_EQ(test::read_file(data_file("ca-cert.pem")), with_crlf(server().ca_pem()));
        const auto token = config::read_device_token();
        ASSERT_TRUE(token);
        EXPECT_FALSE(token->empty());
        EXPECT_TRUE(is_paired());

        changes = 0;
        ASSERT_TRUE(unpair());
        EXPECT_FALSE(is_paired());
        EXPECT_EQ(changes, 2) << "before and after config.json goes";
    }
}

TEST_F(Pairing, KeepsTheRelayTheServerNamesWhenNoneWasTyped) {
    server().add_fault({{"route", "/api/v1/pair/claim"},
                        {"json",
                         {{"user_id", 7},
                          {"token", "tok-relay"},
                          {"ca_cert", server().ca_pem()},
                          {"relay_url", " https://relay.example:9443// "},
                          {"onbekend", true}}}});
    const auto r = pair(good_args());
    ASSERT_TRUE(r) << r.error().full();
    EXPECT_EQ(r->route, "LAN");
    EXPECT_EQ(to_json(*r).dump(), R"({"user_id":7,"base_url":")" + server().base_url() +
                                      R"(","device_name":"Laptop van Anna","route":"LAN"})");
    const auto stored = config::read_client_config(home.data_dir());
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->relay_url, "https://relay.example:9443");
    EXPECT_EQ(*config::read_device_token(), "tok-relay");
}

TEST_F(Pairing, UnpairForgetsTokenAtBothAddressesAndThePairingFilesOnly) {
    test::MachineIdScope id{std::string("0f1e2d3c4b5a69788796a5b4c3d2e1f0")};
    const auto current = *config::credential_entry("device-token");
    const auto legacy = *config::legacy_credential_entry("device-token");
    const auto vault = *config::credential_entry("vault-identity");
    store->put(current, "nieuw");
    store->put(legacy, "oud");
    store->put(vault, "AGE-SECRET-KEY-1");
    ASSERT_EQ(*config::read_device_token(), "nieuw");
    ASSERT_TRUE(config::write_client_config(home.data_dir(), {"https://zolk.example:8443", 1, "x", {}}));
    test::write_file(data_file("ca-cert.pem"), server().ca_pem());
    test::write_file(home.data_dir() / "vault" / "keep.txt", "opname");

    ASSERT_TRUE(unpair());
    EXPECT_EQ(store->find(current), std::nullopt);
    EXPECT_EQ(store->find(legacy), std::nullopt);
    EXPECT_EQ(store->find(vault), "AGE-SECRET-KEY-1");
    EXPECT_FALSE(config::read_device_token()) << "the cache went too";
    EXPECT_FALSE(fs::exists(data_file("config.json")));
    EXPECT_FALSE(fs::exists(data_file("ca-cert.pem")));
    EXPECT_TRUE(fs::exists(home.data_dir() / "vault" / "keep.txt"));

    // A config.json that cannot go leaves the pairing whole: config.json goes first.
    test::write_file(data_file("config.json") / "blokkeert", "");
    test::write_file(data_file("ca-cert.pem"), server().ca_pem());
    store->put(current, "nieuw");
    const auto blocked = unpair();
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().short_text(), "koppelgegevens (config.json) wissen");
    EXPECT_TRUE(fs::exists(data_file("ca-cert.pem")));
    EXPECT_EQ(store->find(current), "nieuw");

    // A store that cannot delete the token: the device is unpaired, and ca-cert.pem stays
    // beside the token, so that the next start asks the store again.
    fs::remove_all(data_file("config.json"));
    ASSERT_TRUE(config::write_client_config(home.data_dir(), {"https://zolk.example:8443", 1, "x", {}}));
    store->refuse_removes(platform::platform_failure_error("sleutelbos reageert niet"));
    {
        test::LogCapture log("tolmare_client_lib::pairing");
        ASSERT_TRUE(unpair());
        EXPECT_EQ(log.warnings(), std::vector<std::string>{"apparaattoken niet gewist: de volgende start probeert het opnieuw"});
    }
    EXPECT_FALSE(fs::exists(data_file("config.json")));
    EXPECT_TRUE(fs::exists(data_file("ca-cert.pem")));
    EXPECT_EQ(store->find(current), "nieuw");
    store->refuse_removes(std::nullopt);
    remove_interrupted_pairing(home.data_dir());
    EXPECT_FALSE(fs::exists(data_file("ca-cert.pem")));
    EXPECT_EQ(store->find(current), std::nullopt);
}

TEST_F(Pairing, WhatAnInterruptedPairingLeftGoesWithoutConfigJson) {
    const auto token = *config::credential_entry("device-token");
    struct Case {
        std::string name;
        std::vector<std::pair<std::string, std::string>> files;  // name, content
        bool token;
        std::vector<std::string> kept;  // what is still there afterwards, sorted
        std::vector<std::string> logged;
        bool store_fails = false;  // the store cannot delete
    };
    const std::string pem = server().ca_pem();
    const std::vector<Case> cases = {
        {"a pairing cut short after the authority",
         {{"ca-cert.pem", pem}},
         false,
         {},
         {"onderbroken koppeling opgeruimd: ca-cert.pem"}},
        {"a pairing cut short after the token, or an unpairing after config.json",
         {{"ca-cert.pem", pem}}, true, {}, {"onderbroken koppeling opgeruimd: ca-cert.pem, device-token"}},
        {"writes cut short", {{"ca-cert.pem.tmp", "-----BEGIN"}, {"config.json.tmp", "{\"base"}}, true, {},
         {"onderbroken koppeling opgeruimd: ca-cert.pem.tmp, config.json.tmp, device-token"}},
        {"a lone token waits for the next pairing, which replaces it", {}, true, {"device-token"}, {}},
        {"a config.json that does not read keeps everything",
         {{"config.json", "{\"base_url\": "}, {"ca-cert.pem", pem}},
         true,
         {"ca-cert.pem", "config.json", "device-token"},
         {}},
        {"a token the store cannot delete keeps its files for the next start",
         {{"ca-cert.pem", pem}, {"config.json.tmp", "{\"base"}},
         true,
         {"ca-cert.pem", "config.json.tmp", "device-token"},
         {},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(home.data_dir());
        fs::create_directories(home.data_dir());
        for (const auto& [name, content] : c.files) test::write_file(data_file(name.c_str()), content);
        if (c.token) store->put(token, "tok-oud");
        test::LogCapture log("tolmare_client_lib::pairing");
        if (c.store_fails) store->refuse_removes(platform::platform_failure_error("sleutelbos reageert niet"));

        remove_interrupted_pairing(home.data_dir());
        store->refuse_removes(std::nullopt);
        std::vector<std::string> kept;
        for (const auto& entry : fs::directory_iterator(home.data_dir())) kept.push_back(entry.path().filename());
        if (store->find(token)) kept.emplace_back("device-token");
        std::sort(kept.begin(), kept.end());
        EXPECT_EQ(kept, c.kept);
        EXPECT_EQ(log.infos(), c.logged);
        if (store->find(token)) (void)store->remove(token);
    }
}

TEST_F(Pairing, UnreadableConfigIsNotPaired) {
    test::write_file(data_file("config.json"), "{\"base_url\": ");
    EXPECT_FALSE(is_paired());
    test::write_file(data_file("config.json"), R"({"base_url": "https://zolk.example:8443"})");
    EXPECT_TRUE(is_paired());
}

}  // namespace
}  // namespace tolmare::pairing
