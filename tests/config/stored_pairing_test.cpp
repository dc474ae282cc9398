// The one read of the stored pairing that the gateway and the sync pass build on: what it
// answers, and that a missing certificate or token is left to the caller's own rule.

#include "config/stored_pairing.h"

#include <gtest/gtest.h>

#include "config/client_config.h"
#include "config/credentials.h"
#include "support/fake_secret_store.h"
#include "support/temp_home.h"

namespace tolmare::config {
namespace {

// A short made-up body is enough: the tests want the stored text back unchanged and its
// fingerprint, and make no connection with it.
const std::string pem = "-----BEGIN CERTIFICATE-----\nQUJD\nREVG\n-----END CERTIFICATE-----\n";

// The order of the members matters: data is taken from home, so home has to be declared first.
class ReadPairing : public ::testing::Test {
protected:
    test::TempHome home;
    test::FakeSecretStoreScope store;
    test::MachineIdScope machine{std::string("0123456789abcdef0123456789abcdef")};
    fs::path data = home.data_dir();
};

TEST_F(ReadPairing, WithoutAnAddressReadsNeitherCertificateNorToken) {
    EXPECT_EQ(read_pairing(data).error().full(), "nog niet gekoppeld aan een Zolk");
    // A configuration with an empty address gives the same answer as no configuration at all, even
    // with a certificate file beside it.
    ASSERT_TRUE(write_client_config(data, ClientConfig{}));
    test::write_file(data / ca_cert_file_name, pem);
    EXPECT_EQ(read_pairing(data).error().full(), "nog niet gekoppeld aan een Zolk");
    // Still zero after both reads: the address is checked before the secret store is asked for
    // anything.
    EXPECT_EQ(store->reads(), 0);

    // An address of the wrong type is a parse error and is not reported as "not paired".
    test::write_file(data / config_file_name, "{\"base_url\":1}");
    EXPECT_EQ(read_pairing(data).error().short_text(), "config parsen");
}

TEST_F(ReadPairing, AnswersAddressRoutesCertificateFingerprintAndToken) {
    // Not https: whether that is acceptable is each caller's rule, not the read's.
    ASSERT_TRUE(write_client_config(data, ClientConfig{"http://192.0.2.1:8443", 7, "Laptop", "https://relay.example/r"}));
    test::write_file(data / ca_cert_file_name, pem);
    ASSERT_TRUE(store_device_token("apparaat-token"));
    // Forgets the cached token, so that the read below has to get it from the store.
    set_cached_device_token(std::nullopt);

    const auto p = read_pairing(data);
    ASSERT_TRUE(p) << p.error().full();
    EXPECT_EQ(p->base_url, "http://192.0.2.1:8443");
    EXPECT_EQ(p->routes, (std::vector<Route>{{"http://192.0.2.1:8443", std::string(route_lan)},
                                             {"https://relay.example/r", std::string(route_relay)}}));
    EXPECT_EQ(p->ca_pem.value(), pem);
    EXPECT_EQ(p->fingerprint, ca_fingerprint(pem));
    EXPECT_EQ(p->device_token.value(), "apparaat-token");
}

// The read as a whole succeeds while the certificate and the token each carry their own error. The
// missing fingerprint follows from the missing certificate.
TEST_F(ReadPairing, LeavesAMissingCertificateAndTokenToTheCaller) {
    ASSERT_TRUE(write_client_config(data, ClientConfig{"https://192.0.2.1:8443", {}, {}, {}}));
    const auto p = read_pairing(data);
    ASSERT_TRUE(p) << p.error().full();
    ASSERT_FALSE(p->ca_pem);
    EXPECT_EQ(p->ca_pem.error().short_text(), "CA-cert lezen: " + (data / ca_cert_file_name).string());
    EXPECT_EQ(p->fingerprint, std::nullopt);
    ASSERT_FALSE(p->device_token);
    // The kind lets a caller tell an absent token from a store that failed.
    EXPECT_TRUE(p->device_token.error().is<NoEntry>());
    EXPECT_TRUE(p->device_token.error().full().starts_with("device-token uit sleutelbos lezen")) << p->device_token.error().full();
}

}  // namespace
}  // namespace tolmare::config
