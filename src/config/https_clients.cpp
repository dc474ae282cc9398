/*
 * Builds two kinds of HTTPS client, one that accepts any certificate for the first contact and one
 * bound to a given authority, and turns transport failures into Dutch sentences for the user. Both
 * clients start from the same user agent settings and then add their own trust and time limit. The
 * sentences depend on the markers on the error, not on its text.
 */
#include "config/https_clients.h"

#include "tolmare/version.h"
#include "common/zolk_url.h"

namespace tolmare::config {

namespace http = platform::http;

Error onbereikbaar(std::string message) { return std::move(Error(std::move(message)).mark<Onbereikbaar>()); }

// Changes only the user agent and hands the other settings back as they came, so it can be applied
// to settings that are already filled in.
http::ClientSettings set_client_user_agent(http::ClientSettings settings) {
    settings.user_agent = std::string("TolmareClient/") + app_version;
    return settings;
}

Result<http::Client> build_first_contact_client(std::chrono::milliseconds total_limit) {
    http::ClientSettings settings = set_client_user_agent({});
    settings.trust = http::Trust::any;
    settings.limits.total = total_limit;
    // Only this client sets a body limit; the pinned one keeps the default of ClientSettings.
    settings.max_body = first_contact_max_body;
    return http::Client::build(std::move(settings)).context("TOFU-client bouwen");
}

Result<http::Client> build_pinned_client(const std::string& ca_pem, std::chrono::milliseconds total_limit) {
    http::ClientSettings settings = set_client_user_agent({});
    settings.trust = http::Trust::pinned;
    settings.ca_pem = ca_pem;
    settings.limits.total = total_limit;
    return http::Client::build(std::move(settings)).context("gepinde client bouwen");
}

std::string friendly_connect_error(const Error& error) {
    if (error.is<http::TimedOut>())
        return "De Zolk reageerde niet (time-out). Controleer of de Zolk aanstaat en probeer het opnieuw.";
    // The first matching marker decides. This test must stay before TlsFailed, or an error
    // carrying both markers would get the general sentence and lose the advice about the address.
    if (error.is<http::NameMismatch>())
        return "De Zolk is bereikbaar, maar zijn beveiligingscertificaat hoort niet bij dit adres. Vraag je "
               "beheerder om een nieuw koppelbericht, of kies 'Liever handmatig invullen' met het adres op afstand.";
    if (error.is<http::TlsFailed>())
        return "De beveiligde verbinding met de Zolk kon niet worden opgezet. Controleer het adres, of vraag je "
               "beheerder om hulp.";
    if (error.is<http::HostNotFound>())
        return "Het adres van de Zolk is niet gevonden op dit netwerk. Controleer of het adres klopt en of dit "
               "apparaat op hetzelfde (wifi-)netwerk zit als de Zolk.";
    if (error.is<http::ConnectFailed>() || error.is<http::BeforeConnection>())
        return "De Zolk is niet bereikbaar op dit adres. Controleer of de Zolk aanstaat en of het adres klopt — "
               "inclusief het poortnummer, meestal :8443 (bijvoorbeeld " +
               std::string(default_zolk_url) + ").";
    // Reached by an error without any of the markers above, so there is a sentence for every
    // failure.
    return "De verbinding met de Zolk lukte niet. Controleer het adres en probeer het opnieuw.";
}

}  // namespace tolmare::config
