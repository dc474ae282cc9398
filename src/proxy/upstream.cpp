// The gateway's upstream: one client that trusts only the paired server's authority, and a
// lane of it per page connection, which keeps that connection's server connection open.

#include "config/https_clients.h"
#include "platform/https_lane.h"
#include "proxy/gateway.h"

namespace tolmare::proxy {

namespace {

namespace phttp = platform::http;

class KeptLane : public UpstreamLane {
public:
    explicit KeptLane(phttp::Client client) : lane_(std::move(client)) {}
    Result<phttp::ResponseHead> perform(const phttp::Request& request, const phttp::Handlers& handlers) override {
        return lane_.perform(request, handlers);
    }

private:
    phttp::Lane lane_;
};

}  // namespace

Result<ProxyHandle> launch_gateway(std::vector<Route> routes, const std::string& ca_pem,
                                   std::optional<std::string> device_token, GatewayOptions options) {
    if (routes.empty()) return Error("de proxy heeft minstens één upstream nodig");
    if (ca_pem.find("BEGIN CERTIFICATE") == std::string::npos)
        return Error("CA-cert bevat geen certificaat (PEM met 'BEGIN CERTIFICATE' verwacht)");

    phttp::ClientSettings settings;
    settings.trust = phttp::Trust::pinned;
    settings.ca_pem = ca_pem;
    // No total limit: each request sets its own, and event streams run for as long as they last.
    settings.limits.connect = connect_limit;
    auto client = phttp::Client::build(config::set_client_user_agent(std::move(settings)));
    if (!client) return std::move(client).error().context("proxy-client bouwen");

    return open_gateway(
        std::move(routes), std::move(device_token),
        [client = std::move(*client)] { return std::make_unique<KeptLane>(client); }, std::move(options));
}

}  // namespace tolmare::proxy
