#include "upload/sync_context.h"

#include "config/client_config.h"
#include "config/credentials.h"
#include "config/routes.h"

namespace tolmare::upload {

Result<SyncContext> build_sync_context(const std::filesystem::path& data_dir, std::chrono::milliseconds limit,
                                       Sleeper sleep) {
    auto config = config::read_client_config(data_dir);
    if (!config) return std::move(config).error();
    const std::string& base = config.value().base_url;
    if (base.empty()) return Error(not_paired_text);
    if (!base.starts_with("https://")) return Error(not_https_text);
    auto token = config::read_device_token();
    if (!token) return std::move(token).error().context(no_device_token_text);
    auto ca = config::read_ca_cert(data_dir);
    if (!ca) return std::move(ca).error();
    std::vector<std::string> routes;
    for (auto& route : config::build_routes(config.value())) routes.push_back(std::move(route.url));
    auto client = config::build_pinned_client(ca.value(), limit);
    if (!client) return std::move(client).error();
    return SyncContext(std::move(routes), std::move(token).value(), config::ca_fingerprint(ca.value()),
                       std::move(client).value(), std::move(sleep));
}

}  // namespace tolmare::upload
