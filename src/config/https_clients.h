#pragma once
// The clients the core talks to its Zolk server with, and the sentence a user sees when a
// connection fails. Every client sends our user agent and goes straight to the server.

#include <chrono>
#include <string>

#include "common/error.h"
#include "platform/http_client.h"

namespace tolmare::config {

// No server of the right kind answered at an address: the pairing tries its next address.
// The error's text is exactly the message.
struct Onbereikbaar {};
Error onbereikbaar(std::string message);

inline constexpr std::chrono::milliseconds first_contact_limit{30'000};
inline constexpr std::chrono::milliseconds pinned_limit{300'000};
// The first contact is a single small JSON answer; more than this is not a Zolk.
inline constexpr std::size_t first_contact_max_body = 1024 * 1024;

platform::http::ClientSettings set_client_user_agent(platform::http::ClientSettings settings);

// Trusts any certificate: only for fetching the server's authority at pairing, which the user
// then checks against the check number. It must carry no credential.
Result<platform::http::Client> build_first_contact_client(
    std::chrono::milliseconds total_limit = first_contact_limit);

// Trusts exactly the authority in `ca_pem` and checks the host name.
Result<platform::http::Client> build_pinned_client(const std::string& ca_pem,
                                                   std::chrono::milliseconds total_limit = pinned_limit);

// One of six sentences for a failed transfer, chosen by the kind the transport marked.
std::string friendly_connect_error(const Error& error);

}  // namespace tolmare::config
