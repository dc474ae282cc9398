/*
 * Finds, fetches, verifies and starts a newer installer. Builder collects the settings in one
 * Shared, and build checks them, makes two HTTP clients and hands the state over as read-only to
 * the Updater, whose copies share it. The calls then run in the order check, download, install:
 * check yields an Update, download turns it into verified bytes, and install writes those to disk,
 * starts them and ends the process. Verification happens in download alone; install runs the bytes
 * it is given.
 */
#include "platform/updater/updater.h"

#include <cstdlib>
#include <curl/curl.h>
#include <filesystem>
#include <fmt/format.h>
#include <unistd.h>

#include "common/files.h"
#include "common/log.h"
#include "platform/http_client.h"
#include "platform/process.h"
#include "platform/updater/minisign.h"
#include "platform/updater/release.h"
#include "platform/updater/release_comment.h"
#include "platform/updater/semver.h"
#include <tolmare/version.h>

namespace tolmare::platform::updater {

namespace fs = std::filesystem;

struct Updater::Shared {
    Settings settings;
    std::string current_text;
    Version current;
    std::vector<Url> endpoints;
    std::chrono::milliseconds timeout{600'000};
    std::function<void()> before_exit;
    std::vector<std::pair<std::string, std::string>> masks;
    PublicKey key;
    std::optional<http::Client> check_client;
    std::optional<http::Client> download_client;

    std::string masked(std::string text) const;
    void log(spdlog::level::level_enum level, const std::string& text) const {
        tolmare::log::logger(tolmare::log::Target::updater).log(level, "{}", masked(text));
    }
    // Logs the failure at error level and answers it.
    Error failure(const std::string& text) const {
        // log masks what it gets, so the raw text goes in here and the returned error is masked
        // separately.
        log(spdlog::level::err, text);
        return Error(masked(text));
    }
};

namespace {

// The search resumes behind the inserted text, so a replacement that contains `from` is not
// replaced again: "a" to "aa" turns "aba" into "aabaa" and ends. An empty `from` would match
// everywhere without end, hence the early return.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    if (from.empty()) return text;
    for (auto at = text.find(from); at != text.npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// A fresh folder that only we can enter, and the installer in it, on disk before it runs.
Result<fs::path> write_installer(std::span<const std::uint8_t> installer) {
    std::error_code ec;
    const fs::path base = fs::temp_directory_path(ec);
    if (ec) return Error::from_code(ec);
    std::string pattern = (base / "tolmare-update-XXXXXX").string();
    // mkdtemp creates the folder with mode 0700 and writes the chosen name over the X's in
    // `pattern`, so the path is only valid after this call.
    if (!mkdtemp(pattern.data())) return Error::from_errno(errno).context(pattern);
    const fs::path dir = pattern;
    const fs::path file = dir / "tolmare-installer";
    auto fd = files::create_file(file, files::Existing::refuse, 0700);
    Status written = fd ? files::write_all(*fd, file, installer) : Status(std::move(fd).error());
    // The file has to be closed before install starts it: Linux refuses to execute a file that is
    // still open for writing (ETXTBSY).
    if (written) written = files::flush_and_close(*fd, file);
    if (!written) {
        // The outcome of the cleanup is ignored, so that the caller gets the error that stopped
        // the writing.
        fs::remove_all(dir, ec);
        return std::move(written).error();
    }
    return file;
}

}  // namespace

std::string Updater::Shared::masked(std::string text) const {
    // Masks apply in the order they were added, each to the result of the one before. When one
    // secret contains another, the longer must be added first: with "ab" shown as "x" applied
    // first, "abc" becomes "xc" and a mask for "abc" no longer matches.
    for (const auto& [secret, shown] : masks) text = replace_all(std::move(text), secret, shown);
    return text;
}

// libcurl parses the text, and without flags it refuses one that has no scheme. The Url keeps the
// text as it was given, so a "{{target}}" in it is still there for check to replace.
Result<Url> parse_url(std::string_view text) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), &curl_url_cleanup);
    if (!u) return Error("out of memory");
    // curl_url_set needs a terminated string, which a string_view does not promise.
    const std::string copy(text);
    if (const CURLUcode code = curl_url_set(u.get(), CURLUPART_URL, copy.c_str(), 0); code != CURLUE_OK)
        return Error(curl_url_strerror(code));
    char* scheme = nullptr;
    Url url;
    url.text = copy;
    if (curl_url_get(u.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK) url.scheme = scheme;
    curl_free(scheme);
    if (url.scheme != "http" && url.scheme != "https") return Error("unsupported URL scheme `" + url.scheme + "`");
    return url;
}

Builder::Builder(Settings settings, std::string current_version) : shared_(std::make_unique<Updater::Shared>()) {
    shared_->settings = std::move(settings);
    shared_->current_text = std::move(current_version);
}

Builder::~Builder() = default;

Status Builder::set_endpoints(std::vector<Url> endpoints) {
    // The whole list is checked before it is stored, so a refused list leaves the earlier
    // endpoints in place.
    for (const auto& url : endpoints)
        if (url.scheme != "https" && !shared_->settings.insecure_transport)
            return Error("the endpoint `" + shared_->masked(url.text) +
                         "` does not use https, and insecure transport is not allowed");
    endpoints_ = std::move(endpoints);
    // Tells a list that was set empty from none set: after an empty one build fails, and does not
    // fall back to the endpoints of the settings.
    endpoints_set_ = true;
    return {};
}

void Builder::set_timeout(std::chrono::milliseconds limit) { shared_->timeout = limit; }
void Builder::set_before_exit(std::function<void()> hook) { shared_->before_exit = std::move(hook); }
void Builder::trust_authority(std::string ca_pem) { ca_pem_ = std::move(ca_pem); }
void Builder::mask(std::string secret, std::string shown) { shared_->masks.emplace_back(std::move(secret), std::move(shown)); }

// Works once: success moves shared_ into the Updater. The setters that write through shared_ must
// therefore be called before it.
Result<Updater> Builder::build() {
    if (!shared_) return Error("the builder was used already");
    const auto current = parse_version(shared_->current_text);
    if (!current) return Error("the running version `" + shared_->current_text + "` is not a semantic version");
    shared_->current = *current;
    auto key = decode_public_key(shared_->settings.public_key);
    if (!key) return std::move(key).error().context("invalid public key");
    shared_->key = *key;

    if (!endpoints_set_) {
        for (const auto& text : shared_->settings.endpoints) {
            auto url = parse_url(text);
            if (!url) return std::move(url).error();
            endpoints_.push_back(std::move(*url));
        }
        // Sends the endpoints from the settings through the same https rule as those given by the
        // caller.
        if (auto ok = set_endpoints(std::move(endpoints_)); !ok) return ok.error();
    }
    if (endpoints_.empty()) return Error("no update endpoints are set");
    shared_->endpoints = std::move(endpoints_);

    http::ClientSettings settings;
    settings.user_agent = std::string("tolmare-updater/") + app_version;
    settings.trust = http::Trust::system;
    settings.ca_pem = ca_pem_;
    settings.limits.total = shared_->timeout;
    settings.environment_proxy = true;
    // The two clients come from one settings object changed in between, so the order matters. The
    // download client takes up to 512 MiB and is built before plain_http_to_loopback is set; the
    // check client takes 1 MiB and gets that permission from insecure_transport. Moving that
    // assignment up would extend it to downloads.
    settings.max_body = max_installer_bytes;
    auto download = http::Client::build(settings);
    if (!download) return std::move(download).error().context("invalid authority");
    settings.max_body = max_manifest_bytes;
    settings.plain_http_to_loopback = shared_->settings.insecure_transport;
    auto check = http::Client::build(settings);
    if (!check) return std::move(check).error().context("invalid authority");
    shared_->download_client = std::move(*download);
    shared_->check_client = std::move(*check);
    return Updater(std::shared_ptr<const Updater::Shared>(std::move(shared_)));
}

// A failing endpoint is logged and the next one asked. The first usable answer ends the loop, even
// when it says there is no update, so later endpoints serve as fallbacks and are not compared with
// it.
Result<std::optional<Update>> Updater::check() const {
    const Shared& s = *shared_;
    std::optional<Error> last;
    for (const auto& endpoint : s.endpoints) {
        const std::string url = replace_all(endpoint.text, "{{target}}", target);
        s.log(spdlog::level::debug, "checking for updates at " + url);
        auto response = http::fetch(*s.check_client, {"GET", url, {{"Accept", "application/json"}}, {}});
        if (!response) {
            last = s.failure("failed to check for updates: " + response.error().full());
            continue;
        }
        // Must come before the range test: 204 lies within 200 to 299 and would go on to the
        // manifest parser without a body.
        if (response->status == 204) {
            s.log(spdlog::level::debug, "update endpoint returned 204 No Content");
            return std::optional<Update>();
        }
        if (response->status < 200 || response->status > 299) {
            last = s.failure("update endpoint did not respond with a successful status code");
            continue;
        }
        auto release = parse_release(response->body, platform_key);
        if (!release) {
            last = s.failure("failed to deserialize update response: " + release.error().full());
            continue;
        }
        // Equal counts as not newer. With 1.3.0 running, 1.3.0+5 is equal and 1.3.1-rc.1 is newer.
        if (compare_precedence(release->parsed, s.current) <= 0) {
            s.log(spdlog::level::debug,
                  fmt::format("update version {} is not newer than {}", release->version, s.current_text));
            return std::optional<Update>();
        }
        s.log(spdlog::level::info, fmt::format("update {} is available", release->version));
        // Empties `release`, so the log line that uses its version has to come before.
        return std::optional<Update>(Update{std::move(release->version), std::move(release->notes),
                                            std::move(release->pub_date), std::move(release->url),
                                            std::move(release->signature)});
    }
    // `last` is set here: build refuses an empty endpoint list, and each `continue` above follows
    // an assignment to it.
    return std::move(*last);
}

Result<std::vector<std::uint8_t>> Updater::download(const Update& update) const {
    const Shared& s = *shared_;
    s.log(spdlog::level::debug, fmt::format("downloading update {} from {}", update.version, update.download_url));
    std::vector<std::uint8_t> bytes;
    http::Handlers handlers;
    // Collects the body in memory; nothing is written to disk until install, after the signature
    // has been checked.
    handlers.on_body = [&bytes](std::string_view piece) {
        bytes.insert(bytes.end(), piece.begin(), piece.end());
        return true;
    };
    http::Session session(*s.download_client);
    auto head =
        session.perform({"GET", update.download_url, {{"Accept", "application/octet-stream"}}, {}}, handlers);
    if (!head) {
        if (head.error().is<http::BodyTooLarge>())
            return s.failure(fmt::format("the update is larger than {} bytes", max_installer_bytes));
        return s.failure("failed to download the update: " + head.error().full());
    }
    if (head->status < 200 || head->status > 299)
        return s.failure(fmt::format("Download request failed with status: {}", head->status));
    // The signature comes before the comment, because the comment's claims count only once it is
    // verified. verify answers with that comment.
    auto verified = verify(s.key, update.signature, bytes);
    if (!verified) return s.failure("the update's signature is not valid: " + verified.error().full());
    // Compares with the running version again and does not lean on check, since an Update is a
    // plain struct that a caller can fill in or keep.
    if (auto named = check_release_comment(*verified, update.version, platform_key, s.current); !named) {
        s.log(spdlog::level::err, "the update's trusted comment `" + *verified + "` is refused: " + named.error().full());
        // Returned as it is: failure would build a new error from the text alone and lose the
        // NotTheRelease mark.
        return std::move(named).error();
    }
    s.log(spdlog::level::info, fmt::format("update {} downloaded and verified ({} bytes)", update.version, bytes.size()));
    return bytes;
}

// The file is written before the hook runs, so a full disk is reported while the program is still
// untouched by the hook.
Status Updater::install(std::span<const std::uint8_t> installer) const {
    const Shared& s = *shared_;
    auto file = write_installer(installer);
    if (!file) return s.failure("failed to prepare the installer: " + file.error().full());
    if (s.before_exit) s.before_exit();
    const std::string mode = "--" + s.settings.install_mode;
    s.log(spdlog::level::info, fmt::format("starting the installer {} in {} mode", file->string(), s.settings.install_mode));
    // The installer gets our process id because this process is still running when it starts.
    auto started = start_detached(*file, {mode, "--wait-pid", std::to_string(getpid())});
    if (!started) {
        std::error_code ec;
        // Uses an error code of its own, so a failed cleanup does not replace the reason the start
        // failed.
        fs::remove_all(file->parent_path(), ec);
        return s.failure("failed to start the installer: " + started.error().full());
    }
    exit_process(0);
}

}  // namespace tolmare::platform::updater
