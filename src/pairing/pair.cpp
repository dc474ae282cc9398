/*
 * Turns a typed code and check number into a stored pairing, each step resting on the one before.
 * candidate_list makes the addresses to try, and check_candidate asks them in turn until one sends
 * an authority whose fingerprint begins with the typed digits. Only then does claim send the code,
 * over a client pinned to that authority, and pair_locked stores the certificate, the token and
 * config.json in that order. pair and remove_interrupted_pairing share pair_mutex and
 * remove_leftovers, whose cleanup depends on that storing order.
 */
#include "pairing/pair.h"

#include <filesystem>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <mutex>

#include "common/atomic_file.h"
#include "common/http_status.h"
#include "common/log.h"
#include "common/record_fields.h"
#include "common/strict_json.h"
#include "common/text.h"
#include "common/zolk_url.h"
#include "config/client_config.h"
#include "config/credentials.h"
#include "config/https_clients.h"
#include "pairing/unpair.h"

namespace tolmare::pairing {

namespace {

namespace fs = std::filesystem;
namespace http = platform::http;
namespace sj = strict_json;

constexpr const char* already_paired_text =
    "Dit apparaat is al gekoppeld aan een Zolk. Ontkoppel het eerst en koppel daarna opnieuw.";
constexpr const char* https_only_text =
    "Koppelen kan alleen over een beveiligde verbinding (https). Controleer het adres van de Zolk.";
constexpr const char* check_number_missing_text =
    "Vul het controlegetal in dat de Zolk bij de koppelcode toont. Zonder dat getal kan de app niet vaststellen "
    "dat hij met jóuw Zolk praat, en gaat de koppelcode niet de draad op.";
// Judged on the hexadecimal digits alone: the example in the text has 23 characters but counts as
// 20.
constexpr const char* check_number_short_text =
    "Het controlegetal is te kort — het bestaat uit 20 tekens (bv. A1B2C-3D4E5-F6A7B-8C9D0). Toont de Zolk er "
    "maar 12, werk dan eerst de Zolk bij.";
// Stands for three cases in check_candidate: an answer that is too large, a status outside 2xx and
// a body that does not parse. Each leaves the next address its turn.
constexpr const char* no_zolk_text =
    "Op dit adres antwoordt geen Zolk die het controlegetal ondersteunt. Controleer het adres, of werk de Zolk "
    "bij — koppelen zonder controlegetal kan niet meer, omdat de koppelcode dan over een onbeveiligde verbinding "
    "zou gaan.";
constexpr const char* old_zolk_text =
    "Deze Zolk toont nog het korte controlegetal (oudere versie). Werk eerst de Zolk bij — deze app koppelt "
    "alleen nog met het controlegetal van 20 tekens.";
constexpr const char* mismatch_text =
    "Het controlegetal komt NIET overeen met deze Zolk. Stop met koppelen en waarschuw je beheerder — mogelijk "
    "zit er iets tussen jou en de Zolk.";
constexpr const char* other_certificate_text =
    "De Zolk gaf bij het koppelen een ander certificaat terug dan zojuist geverifieerd. Koppeling afgebroken — "
    "waarschuw je beheerder.";

// The keyring's own words (and its D-Bus paths) go to the log; the person gets what to do.
constexpr const char* keyring_unavailable_text =
    "De sleutelbos van deze computer is niet beschikbaar of op slot, dus Tolmare kan de koppeling niet bewaren. "
    "Ontgrendel de sleutelbos (of log opnieuw in op de computer) en probeer het daarna opnieuw.";
// Both endings start with a space because they are glued to keyring_unavailable_text; which one
// applies depends on whether claim has already succeeded.
constexpr const char* code_unused_text = " De koppelcode is nog niet gebruikt.";
constexpr const char* code_used_text = " De koppelcode is wel gebruikt: vraag je beheerder om een nieuwe.";

// A hexadecimal digit holds 4 bits, so 20 digits tie the authority to 80 bits of its fingerprint.
constexpr std::size_t min_check_digits = 20;
// Compared with the length the server says it shows, not with what was typed: an answer of 12 ends
// in old_zolk_text even when 20 digits were entered.
constexpr std::uint64_t min_shown_check_length = 20;

// The system this client runs on, so that the server hands it its own updates.
constexpr const char* claim_platform = "linux";

constexpr auto pair_result_fields = sj::record<PairResult>(
    "struct PairResult",
    sj::member("user_id", &PairResult::user_id, sj::Integer{}),
    sj::member("base_url", &PairResult::base_url, sj::Text{}),
    sj::member("device_name", &PairResult::device_name, sj::Text{}),
    sj::member("route", &PairResult::route, sj::Text{}));

// One pairing at a time: two at once would mix one server's authority with another's token.
std::mutex pair_mutex;

// Removes every slash at the end, not just one, so that a path such as /api/v1/pair/ca can be
// appended without doubling it.
std::string without_trailing_slashes(std::string_view s) {
    while (!s.empty() && s.back() == '/') s.remove_suffix(1);
    return std::string(s);
}

// Compares plain ASCII ranges: independent of the locale, and well defined for a negative char,
// which std::isxdigit is not.
bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The check number's hexadecimal digits, in order and in lowercase; the rest is grouping.
std::string check_digits(std::string_view typed) {
    std::string out;
    // "A1B2C-3D4E5" becomes "a1b2c3d4e5". A letter beyond F is dropped like a dash, so an O typed
    // for a zero makes the number one digit short instead of wrong.
    for (char c : typed)
        if (is_hex_digit(c)) out.push_back(text::ascii_lower(c));
    return out;
}

bool is_success(int status) { return status >= 200 && status <= 299; }

struct CaResponse {
    std::string ca_cert;
    std::optional<std::uint64_t> shown_length;  // how many characters of the check number it shows
};

// shown_length may stay empty without failing the parse; check_candidate then answers
// old_zolk_text, which says more than no_zolk_text would.
Result<CaResponse> parse_ca_response(std::string_view body) {
    auto doc = sj::parse(body);
    if (!doc) return std::move(doc).error();
    auto fields = sj::ObjectFields::of(*doc, "struct CaResponse");
    if (!fields) return std::move(fields).error();
    CaResponse out;
    auto read = sj::first_failure({
        sj::required(*fields, "ca_cert", out.ca_cert, sj::as_string),
        sj::field(*fields, "controlegetal_lengte", out.shown_length, sj::as_optional_u64),
    });
    if (!read) return std::move(read).error();
    return out;
}

// The first contact with one candidate; answers the authority that the check number confirmed.
Result<std::string> check_candidate(const std::string& candidate, std::string_view check_number) {
    // Counted before a client is built, so a number that is too short costs no request.
    if (check_digits(check_number).size() < min_check_digits) return Error(check_number_short_text);
    auto client = config::build_first_contact_client();
    if (!client) return std::move(client).error();

    // This server is not verified yet, so the request carries neither the code nor the device
    // name.
    auto response = http::fetch(*client, {"GET", candidate + "/api/v1/pair/ca", {}, {}});
    if (!response) {
        // An answer too large for a first contact is no answer of a Zolk.
        if (response.error().is<http::BodyTooLarge>()) return config::onbereikbaar(no_zolk_text);
        // The Onbereikbaar kind is what lets pair_locked go on to the next address; a plain Error
        // from this function ends the pairing.
        return config::onbereikbaar(config::friendly_connect_error(response.error()));
    }
    if (!is_success(response->status)) return config::onbereikbaar(no_zolk_text);
    auto answer = parse_ca_response(response->body);
    if (!answer) return config::onbereikbaar(no_zolk_text);

    // A plain Error on purpose: a Zolk did answer here, so trying another address would hide that
    // it needs an update.
    if (!answer->shown_length || *answer->shown_length < min_shown_check_length) return Error(old_zolk_text);
    const std::string digits = check_digits(check_number);
    // The comparison below is by prefix, and an empty prefix matches every fingerprint, so the
    // minimum has to hold before it.
    if (digits.size() < min_check_digits) return Error(check_number_short_text);
    const std::string fingerprint = config::ca_fingerprint(answer->ca_cert);
    // Every typed digit counts, not just the first 20: with 24 digits a wrong last one is a
    // mismatch, and more digits than the fingerprint has are refused. The match is exact, so it
    // relies on ca_fingerprint giving lowercase digits without grouping.
    if (digits.size() > fingerprint.size() || fingerprint.compare(0, digits.size(), digits) != 0)
        return Error(mismatch_text);
    return std::move(answer->ca_cert);
}

struct ClaimResponse {
    std::int64_t user_id = 0;
    std::string token;
    std::string ca_cert;
    std::optional<std::string> relay_url;
};

Result<ClaimResponse> parse_claim(std::string_view body) {
    auto doc = sj::parse(body);
    if (!doc) return std::move(doc).error();
    auto fields = sj::ObjectFields::of(*doc, "struct ClaimResponse");
    if (!fields) return std::move(fields).error();
    ClaimResponse out;
    auto read = sj::first_failure({
        sj::required(*fields, "user_id", out.user_id, sj::as_i64),
        sj::required(*fields, "token", out.token, sj::as_string),
        sj::required(*fields, "ca_cert", out.ca_cert, sj::as_string),
        sj::field(*fields, "relay_url", out.relay_url, sj::as_optional_string),
    });
    if (!read) return std::move(read).error();
    return out;
}

// Runs once per pairing, against the address that passed check_candidate; a failure here is final
// and no other address is tried.
Result<ClaimResponse> claim(const std::string& candidate, const std::string& verified_ca, const std::string& code,
                            const std::string& device_name) {
    // Pinned to the authority just verified, so a server with another one fails the TLS handshake
    // before the code is sent.
    auto client = config::build_pinned_client(verified_ca);
    if (!client) return std::move(client).error();
    nlohmann::ordered_json body = {{"code", code}, {"device_name", device_name}, {"platform", claim_platform}};
    // With the replace handler a byte in the device name that is not valid UTF-8 goes out as
    // U+FFFD; the default handler would throw from dump.
    http::Request request{"POST",
                          candidate + "/api/v1/pair/claim",
                          {{"Content-Type", "application/json"}},
                          body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)};
    auto response = http::fetch(*client, request);
    if (!response) return Error(config::friendly_connect_error(response.error()));
    if (!is_success(response->status))
        return Error(fmt::format("koppelen mislukt ({}). Controleer de code — die is 10 minuten geldig.",
                                 status_with_reason(response->status)));
    return parse_claim(response->body).context("koppel-respons lezen");
}

// The relay address to keep: the one typed, else the one the server knows.
std::optional<std::string> stored_relay(const Candidates& candidates, const ClaimResponse& claimed) {
    // A typed relay wins even when the server names another one; a server value of only spaces
    // counts as none.
    if (candidates.relay) return candidates.relay;
    if (claimed.relay_url && !text::trim(*claimed.relay_url).empty())
        return without_trailing_slashes(text::trim(*claimed.relay_url));
    return std::nullopt;
}

// Under pair_mutex. A config.json that is there, even one that does not read, is left alone
// with everything beside it.
void remove_leftovers(const fs::path& data_dir) {
    if (fs::exists(data_dir / config::config_file_name)) return;
    // Bare names, joined to data_dir at each use, so the log line below names files without their
    // folder.
    std::vector<fs::path> present;
    for (const fs::path& name : {fs::path(config::ca_cert_file_name), files::tmp_path(config::ca_cert_file_name),
                                files::tmp_path(config::config_file_name)}) {
        std::error_code ec;
        if (fs::exists(data_dir / name, ec)) present.push_back(name);
    }
    // The token is stored after ca-cert.pem and deleted before it, so a token that an
    // interruption left has one of the files beside it; without them the keyring is not asked.
    // The files stay while the token may still be there, so that the next start asks again.
    if (present.empty()) return;
    const TokenForgotten token = forget_device_token();
    if (token.maybe_left) {
        log::warn(log::Target::pairing, "onderbroken koppeling niet opgeruimd: apparaattoken niet gewist");
        return;
    }
    // Collects only what really went; a file that could not be removed is missing from the log
    // line and is found again at the next cleanup.
    std::vector<std::string> removed;
    for (const fs::path& name : present)
        if (files::remove_file_with_retry(data_dir / name)) removed.push_back(name.string());
    if (token.deleted) removed.emplace_back(config::device_token_name);
    if (!removed.empty())
        log::info(log::Target::pairing, "onderbroken koppeling opgeruimd: {}", fmt::join(removed, ", "));
}

// Everything from the candidates on; runs with the pairing lock held.
Result<PairResult> pair_locked(const fs::path& data_dir, const PairArgs& args, const std::string& code,
                               const std::string& device_name, const std::function<void()>& stored) {
    const Candidates candidates = candidate_list(args.base_url, args.relay_url, default_zolk_url);
    // All addresses are checked before the first contact, so one without https stops the pairing
    // even when the other would have answered.
    for (const auto& candidate : candidates.list)
        if (!config::starts_with_https(candidate)) return Error(https_only_text);
    // This is the address config.json keeps, also when the relay is the one that answers;
    // PairResult names the answering one instead.
    const std::string lan = lan_address(candidates);

    const std::string check_number(text::trim(args.fingerprint ? *args.fingerprint : std::string_view()));
    if (check_number.empty()) return Error(check_number_missing_text);

    std::optional<std::string> verified;
    std::string answering;
    // One text is enough, because candidate_list gives at most two addresses.
    std::optional<std::string> remembered;
    for (std::size_t i = 0; i < candidates.list.size(); ++i) {
        const std::string& candidate = candidates.list[i];
        auto checked = check_candidate(candidate, check_number);
        if (checked) {
            verified = std::move(checked).value();
            answering = candidate;
            break;
        }
        Error error = std::move(checked).error();
        const bool unreachable = error.is<config::Onbereikbaar>();
        // Only an unreachable address is passed over. A mismatch or an old Zolk ends the loop, so
        // its warning is not buried by a next address that succeeds.
        if (unreachable && i + 1 < candidates.list.size()) {
            log::info(log::Target::pairing, "koppelen: {} geeft geen Zolk, volgende adres", candidate);
            remembered = error.full();
            continue;
        }
        // Both addresses were unreachable, so both reasons are shown. If the second fails for
        // another reason, only that one is returned.
        if (unreachable && remembered)
            return Error(fmt::format("In de praktijk: {} Op afstand: {}", *remembered, error.full()));
        return error;
    }
    // Reached only through the break above, since the list is never empty and each failure
    // returns; verified and answering are therefore set.
    const std::string route = candidates.relay && *candidates.relay == answering ? "relay" : "LAN";

    // The code works once: the keyring must take the token before the code is spent.
    if (auto usable = config::check_store_takes_secrets(); !usable) {
        log::warn(log::Target::pairing, "koppelen afgebroken voor de claim, de sleutelbos neemt niets aan: {}",
                  usable.error().full());
        return Error(std::string(keyring_unavailable_text) + code_unused_text);
    }

    auto claimed = claim(answering, *verified, code, device_name);
    if (!claimed) return std::move(claimed).error();
    // Checked before anything is written, so a difference leaves the data folder as it was, though
    // the code is spent by now.
    if (config::pem_body(claimed->ca_cert) != config::pem_body(*verified)) return Error(other_certificate_text);

    std::error_code ignored;
    fs::create_directories(data_dir, ignored);
    // The certificate goes before the token because remove_leftovers asks the keyring only when
    // one of the pairing files is there; the other order could strand a token after a kill.
    if (auto written = files::write_atomic(data_dir / config::ca_cert_file_name, claimed->ca_cert); !written)
        return std::move(written).error().context("CA-cert opslaan");
    if (auto kept = config::store_device_token(claimed->token); !kept) {
        log::warn(log::Target::pairing, "device-token niet bewaard na de claim: {}", kept.error().full());
        return Error(std::string(keyring_unavailable_text) + code_used_text);
    }
    // Until this is written the device counts as unpaired; a failure here leaves the certificate
    // and the token for remove_leftovers.
    config::ClientConfig stored_config{lan, claimed->user_id, device_name, stored_relay(candidates, *claimed)};
    if (auto written = config::write_client_config(data_dir, stored_config); !written)
        return std::move(written).error();

    // Runs with pair_mutex held, so the callback must not call pair or remove_interrupted_pairing:
    // the mutex is not recursive.
    stored();
    return PairResult{claimed->user_id, answering, device_name, route};
}

}  // namespace

nlohmann::ordered_json to_json(const PairResult& result) { return pair_result_fields.page(result); }

// Base and relay give both in that order, a relay alone gives just the relay, and neither gives
// the default. The base and the default are normalized; the relay is only trimmed and stripped of
// slashes, so it must be typed with its https.
Candidates candidate_list(const std::optional<std::string>& base_url, const std::optional<std::string>& relay_url,
                          std::string_view default_url) {
    Candidates out;
    const std::string base(text::trim(base_url ? *base_url : std::string_view()));
    const std::string_view relay = text::trim(relay_url ? *relay_url : std::string_view());
    if (!relay.empty()) out.relay = without_trailing_slashes(relay);

    if (!base.empty()) {
        out.list.push_back(config::normalize_zolk_url(base));
        // The same address typed in both fields, apart from letter case, is tried once.
        if (out.relay && !text::equal_ignoring_ascii_case(*out.relay, out.list.front())) out.list.push_back(*out.relay);
    } else if (out.relay) {
        out.list.push_back(*out.relay);
    } else {
        out.list.push_back(config::normalize_zolk_url(default_url));
    }
    return out;
}

// Needs a list that is not empty, which candidate_list ensures. With only a relay typed, the relay
// itself comes back.
std::string lan_address(const Candidates& candidates) {
    for (const auto& c : candidates.list)
        if (!candidates.relay || c != *candidates.relay) return c;
    return candidates.list.front();
}

Result<PairResult> pair(const fs::path& data_dir, const PairArgs& args, const std::function<void()>& stored) {
    const std::string code(text::trim(args.code));
    const std::string device_name(text::trim(args.device_name));
    // A first look without the lock, so a paired device answers at once instead of waiting for a
    // running pairing.
    if (config::config_has_pairing(data_dir)) return Error(already_paired_text);

    // Held until `stored` has run; a pairing that waited here finds the device paired.
    std::lock_guard lock(pair_mutex);
    if (config::config_has_pairing(data_dir)) return Error(already_paired_text);
    // Must come before pair_locked, as it deletes the token and certificate that pair_locked
    // stores. With a config.json that does not read it does nothing, and the new pairing replaces
    // the files.
    remove_leftovers(data_dir);
    return pair_locked(data_dir, args, code, device_name, stored);
}

void remove_interrupted_pairing(const fs::path& data_dir) {
    // Without the lock, a running pairing that has stored its certificate and token but not yet
    // config.json would look like leftovers and lose both.
    std::lock_guard lock(pair_mutex);
    remove_leftovers(data_dir);
}

}  // namespace tolmare::pairing
