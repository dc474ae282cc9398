// The clients the core talks to a Zolk with, against the development server on 127.0.0.1, and
// the sentence a user gets for each kind of failed connection.

#include <gtest/gtest.h>

#include <cstdlib>

#include "config/https_clients.h"
#include "support/temp_home.h"
#include "support/zolk_dev.h"

namespace tolmare::config {
namespace {

namespace http = platform::http;
using json = nlohmann::json;
using namespace std::chrono_literals;

// The sentences are written out in full instead of being taken from the core, so one changed word
// in what a user reads fails a test. The live-server table and the ConnectError table both compare
// whole strings against them.
const std::string timeout_text =
    "De Zolk reageerde niet (time-out). Controleer of de Zolk aanstaat en probeer het opnieuw.";
const std::string name_text =
    "De Zolk is bereikbaar, maar zijn beveiligingscertificaat hoort niet bij dit adres. Vraag je beheerder om een "
    "nieuw koppelbericht, of kies 'Liever handmatig invullen' met het adres op afstand.";
const std::string tls_text =
    "De beveiligde verbinding met de Zolk kon niet worden opgezet. Controleer het adres, of vraag je beheerder om "
    "hulp.";
const std::string dns_text =
    "Het adres van de Zolk is niet gevonden op dit netwerk. Controleer of het adres klopt en of dit apparaat op "
    "hetzelfde (wifi-)netwerk zit als de Zolk.";
const std::string connect_text =
    "De Zolk is niet bereikbaar op dit adres. Controleer of de Zolk aanstaat en of het adres klopt — inclusief het "
    "poortnummer, meestal :8443 (bijvoorbeeld https://zolk.local:8443).";
const std::string other_text = "De verbinding met de Zolk lukte niet. Controleer het adres en probeer het opnieuw.";

// server() is reached from a static member and from lambdas that capture nothing, so it belongs to
// the suite and not to one test object. That is why a test that changes the presented certificate
// or adds a fault puts the server back afterwards.
class ZolkClients : public test::ZolkDevSuite<ZolkClients> {
protected:
    static std::string state_file(const std::string& name) { return test::read_file(server().state_dir() / name); }
};

// The connection outcome as a user would see it: "200" for an answer, else the sentence.
std::string outcome(const Result<http::Client>& client, const std::string& target) {
    // The prefix keeps a client that could not be built apart from a connection that failed: no
    // sentence in the tables starts with it, so a build error cannot pass for an expected
    // connection failure.
    if (!client) return "bouwen: " + client.error().full();
    auto response = http::fetch(*client, {"GET", target, {}, {}});
    // Only a missing response becomes a sentence. An HTTP error status still counts as an answer
    // and comes back as its number, for example "404".
    if (!response) return friendly_connect_error(response.error());
    return std::to_string(response->status);
}

// Each row prepares the server, builds its client, makes one request and compares the outcome. The
// certificate rows together show that the connection needs both the pinned authority and a
// certificate for the address in use, with a different sentence for each of the two.
TEST_F(ZolkClients, PinnedClientTrustsOnlyItsAuthorityAndExplainsEveryFailure) {
    const test::ClosedPort closed;
    const std::string refused = "https://127.0.0.1:" + std::to_string(closed.port()) + "/health";
    struct Case {
        const char* name;
        // Left empty when the server needs no change; calling an empty std::function throws, so
        // the loop tests it first.
        std::function<void()> arrange;
        // A factory and not a finished client: the table is filled before the loop starts, while
        // the client has to be built after its row has arranged the server.
        std::function<Result<http::Client>()> client;
        std::string target;
        std::string expected;
    };
    const auto pinned = [] { return build_pinned_client(server().ca_pem()); };
    // In the last row the server holds its answer back for 60000 ms while the client gives up
    // after 300 ms, so the client's own limit decides the outcome and the row stays short. The
    // unknown host ends in .invalid, a top-level domain reserved for names that do not resolve.
    const std::vector<Case> cases = {
        {"signed by the stored authority", {}, pinned, url("/health"), "200"},
        // The claim hands the authority back with other line ends; it is stored as received.
        {"authority with CRLF line ends", {},
         [] {
             std::string crlf;
             // Both arms have to be a std::string for the conditional to compile. "A\nB" becomes
             // "A\r\nB"; characters other than the line feed are copied as they are.
             for (char ch : server().ca_pem()) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
             return build_pinned_client(crlf);
         },
         url("/health"), "200"},
        {"signed by another authority", [] { server().present_certificate("other-ca"); }, pinned, url("/health"),
         tls_text},
        {"pinned to another authority", {}, [] { return build_pinned_client(state_file("other-ca-cert.pem")); },
         url("/health"), tls_text},
        // Only the first certificate of a text counts, even when the second is the right one.
        {"authority second in a bundle", {},
         [] { return build_pinned_client(state_file("other-ca-cert.pem") + server().ca_pem()); }, url("/health"),
         tls_text},
        {"certificate for another name", [] { server().present_certificate("wrong-name"); }, pinned, url("/health"),
         name_text},
        {"refused port", {}, pinned, refused, connect_text},
        {"unknown host", {}, pinned, "https://zolk.invalid:8443/health", dns_text},
        {"no answer in time", [] { server().add_fault({{"route", "/health"}, {"delay_ms", 60000}}); },
         [] { return build_pinned_client(server().ca_pem(), 300ms); }, url("/health"), timeout_text},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.arrange) c.arrange();
        // EXPECT and not ASSERT: a row with the wrong outcome must still reach the two resets
        // below, or its certificate or delay would spoil the rows after it.
        EXPECT_EQ(outcome(c.client(), c.target), c.expected);
        server().clear_faults();
        server().present_certificate("normal");
    }
}

// Three texts without a usable certificate: nothing at all, plain words, and a key file from the
// server's state folder. They have to fail while the client is built, before any request is made
// with it.
TEST_F(ZolkClients, PinnedClientWithoutACertificateFailsToBuild) {
    for (const std::string& pem : {std::string(), std::string("geen certificaat"), state_file("server.key")}) {
        auto client = build_pinned_client(pem);
        ASSERT_FALSE(client.ok());
        // Only the start is compared, which names the step that failed; the rest may differ from
        // one input to the next.
        EXPECT_TRUE(client.error().full().starts_with("gepinde client bouwen: CA-certificaat lezen: "))
            << client.error().full();
    }
}

// This client is built without an authority, so it has nothing to check the server against and
// must connect even to the two certificates that the pinned client refuses above. What it fetches
// is the authority text that a pinned client is then built from.
TEST_F(ZolkClients, FirstContactReadsTheAuthorityFromAnUntrustedServer) {
    // "normal" comes last, so the loop itself leaves the server on its usual certificate.
    for (const std::string which : {"other-ca", "wrong-name", "normal"}) {
        SCOPED_TRACE(which);
        server().present_certificate(which);
        auto client = build_first_contact_client();
        ASSERT_TRUE(client.ok()) << client.error().full();
        auto response = http::fetch(*client, {"GET", url("/api/v1/pair/ca"), {}, {}});
        ASSERT_TRUE(response.ok()) << response.error().full();
        EXPECT_EQ(response->status, 200);
        // The body names the same authority in all three rounds, whichever certificate the
        // connection was made with.
        EXPECT_EQ(json::parse(response->body)["ca_cert"], server().ca_pem());

        const json seen = server().requests().back();
        // Collecting the values in an array checks their number too: a missing User-Agent gives an
        // empty array and a doubled one gives two elements, and neither equals the expected single
        // element.
        json agents = json::array();
        for (const auto& h : seen["headers"]) {
            if (h[0] == "User-Agent") agents.push_back(h[1]);
            EXPECT_NE(h[0], "Authorization");
        }
        EXPECT_EQ(agents, json::array({"TolmareClient/1.2.4"}));
    }
}

// Sets proxy variables to a port where nothing listens, and clears the exclusions that would
// keep 127.0.0.1 away from a proxy anyway; restores everything at the end.
class DeadProxyEnvironment {
public:
    DeadProxyEnvironment() {
        const std::string dead = "http://127.0.0.1:" + std::to_string(closed_.port());
        for (const char* name : {"HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy", "http_proxy"}) set(name, dead);
        // std::nullopt removes the variable, which is not the same as setting it to an empty text.
        for (const char* name : {"NO_PROXY", "no_proxy"}) set(name, std::nullopt);
    }
    // A variable that did not exist before is removed again, and one that was set, even to an
    // empty text, gets its old value back.
    ~DeadProxyEnvironment() {
        for (const auto& [name, value] : saved_) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }

private:
    void set(const char* name, std::optional<std::string> value) {
        const char* old = std::getenv(name);
        // The old value is copied into a std::string before the variable changes, because the
        // pointer from getenv may no longer be valid after setenv or unsetenv.
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    const test::ClosedPort closed_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(ZolkClients, NoRequestGoesThroughAProxyFromTheEnvironment) {
    // Has to stand before both clients are built, so that the variables are in place while a
    // client is built as well as while it sends. A request that followed them would end at the
    // closed port and give a sentence instead of "200".
    DeadProxyEnvironment proxies;
    EXPECT_EQ(outcome(build_pinned_client(server().ca_pem()), url("/health")), "200");
    EXPECT_EQ(outcome(build_first_contact_client(), url("/api/v1/pair/ca")), "200");
}

// An error can carry several kinds at once, and the rows fix which one wins: a time-out goes
// before a certificate failure, and the specific kinds go before the general BeforeConnection,
// which alone gives the same sentence as a refused connection.
TEST(ConnectError, OneSentencePerKindInTheirOrderOfPrecedence) {
    // The arguments serve only for their types: the fold calls mark once for each of them. Without
    // arguments it does nothing, which gives the plain error of the "cut off after connecting"
    // row.
    auto marked = [](auto... markers) {
        Error e("cause in the library's words");
        (e.mark<decltype(markers)>(), ...);
        return e;
    };
    struct Case {
        const char* name;
        Error error;
        std::string sentence;
    };
    const std::vector<Case> cases = {
        {"time-out beats a certificate", marked(http::TimedOut{}, http::TlsFailed{}), timeout_text},
        {"time-out while connecting", marked(http::TimedOut{}, http::BeforeConnection{}), timeout_text},
        {"name mismatch", marked(http::NameMismatch{}, http::BeforeConnection{}), name_text},
        {"tls", marked(http::TlsFailed{}, http::BeforeConnection{}), tls_text},
        {"host not found", marked(http::HostNotFound{}, http::BeforeConnection{}), dns_text},
        {"refused", marked(http::ConnectFailed{}, http::BeforeConnection{}), connect_text},
        {"other failure before connecting", marked(http::BeforeConnection{}), connect_text},
        {"cut off after connecting", marked(), other_text},
        {"cancelled", marked(http::Cancelled{}), other_text},
        // Only the kind decides, not words in the text.
        {"text alone", Error("TLS handshake failed: connection refused"), other_text},
    };
    for (const auto& c : cases) EXPECT_EQ(friendly_connect_error(c.error), c.sentence) << c.name;
}

// Context added on the way up must not hide the kind, since callers ask for it with
// is<Onbereikbaar>(). An ordinary Error does not have it.
TEST(ConnectError, OnbereikbaarKeepsItsMessageAndItsKindInAChain) {
    Error e = onbereikbaar("Op dit adres antwoordt geen Zolk.");
    EXPECT_EQ(e.full(), "Op dit adres antwoordt geen Zolk.");
    e.context("kandidaat proberen");
    EXPECT_TRUE(e.is<Onbereikbaar>());
    EXPECT_FALSE(Error("iets anders").is<Onbereikbaar>());
}

}  // namespace
}  // namespace tolmare::config
