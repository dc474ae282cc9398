// The page's origin for the interface tests: answers request paths with the client's own asset
// table, serving rule and page policy, so the browser sees exactly what the window serves.
// Paths under /__proef/ are answered from the test pages' table with the same policy.
//
// One request path per line on standard input (as it stands in the URL), followed by a tab and
// the gateway's origin the policy names (none without); one JSON line per answer on standard
// output: {"status", "type", "policy" (null but for HTML), "body" (Base64)}.

#include <iostream>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <string>

#include "assets/assets.h"
#include "lib/app/app_context.h"

namespace tolmare::assets {
extern const Table test_page_assets;
}

namespace {

std::string base64(const std::string& bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

}  // namespace

int main() {
    using namespace tolmare;
    constexpr std::string_view test_page_prefix = "/__proef/";
    const lib::AppContext context = lib::build_app_context(assets::embedded_assets);
    std::string line;
    while (std::getline(std::cin, line)) {
        const auto tab = line.find('\t');
        const std::string path = line.substr(0, tab);
        const std::string gateway = tab == std::string::npos ? std::string() : line.substr(tab + 1);
        const assets::Served served =
            path.starts_with(test_page_prefix)
                ? assets::serve(assets::test_page_assets, lib::page_policy_for(context.policy, gateway),
                                path.substr(test_page_prefix.size() - 1))
                : lib::serve_page_request(context, path, gateway);
        const nlohmann::json answer = {
            {"status", served.status},
            {"type", served.content_type},
            {"policy", served.policy ? nlohmann::json(*served.policy) : nlohmann::json(nullptr)},
            {"body", base64(served.body)},
        };
        std::cout << answer.dump() << '\n' << std::flush;
    }
    return 0;
}
