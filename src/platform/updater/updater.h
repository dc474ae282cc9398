#pragma once
// The self-updater: asks an update endpoint whether a newer release than the running one
// exists, downloads that release's installer into memory, checks its Minisign signature
// against the built-in key and that the signed comment names that release (release_comment.h),
// writes it into a fresh private folder and hands over to it.
//
// Its words are its own and English, in the log (target "tolmare_updater") and in the texts
// of its errors, and every one of them has the secrets it was told about masked; only the
// refusal of a verified installer that is not the announced release is Dutch (NotTheRelease). Every call
// blocks its thread; an Updater is for one thread at a time and cheap to copy.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace tolmare::platform::updater {

// This build's platform: "{{target}}" in an endpoint becomes `target`, and `platform_key` picks
// the entry of a manifest's `platforms`.
inline constexpr std::string_view target = "linux";
inline constexpr std::string_view platform_key = "linux-x86_64";
// An installer larger than this is refused, so a wrong manifest cannot exhaust the memory.
inline constexpr std::size_t max_installer_bytes = std::size_t{512} << 20;
// The limit of a manifest answer.
inline constexpr std::size_t max_manifest_bytes = std::size_t{1} << 20;

struct Settings {
    std::string public_key;    // the Base64 text of a Minisign public-key file
    std::string install_mode;  // passed to the installer as "--<mode>"
    // Endpoints may be plain http://, which the transport takes to 127.0.0.1 only.
    bool insecure_transport = false;
    std::vector<std::string> endpoints;  // used when the builder is given none
};

// An absolute http or https URL.
struct Url {
    std::string text;
    std::string scheme;
};
Result<Url> parse_url(std::string_view text);

// A release newer than the running program.
struct Update {
    std::string version;  // as the manifest gives it
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    std::string download_url;
    std::string signature;  // the text of its signature file
};

class Updater {
public:
    // Asks the endpoints in turn until one answers: no update (204, or a version that is not
    // newer), an update, or the last one's error.
    Result<std::optional<Update>> check() const;
    // The installer, whole and verified: one GET of its address straight from the server. Its
    // signed comment must name exactly `update.version`, this platform, and a version newer
    // than the running one (an error marked NotTheRelease otherwise).
    Result<std::vector<std::uint8_t>> download(const Update& update) const;
    // Writes the installer into a fresh folder of its own, runs the before-exit hook, starts the
    // installer as "<installer> --<mode> --wait-pid <our pid>" in a session of its own and
    // ends the process with exit code 0. Returns only with the error that kept it from
    // starting; the installer's folder is gone then.
    Status install(std::span<const std::uint8_t> installer) const;

    struct Shared;

private:
    friend class Builder;
    explicit Updater(std::shared_ptr<const Shared> shared) : shared_(std::move(shared)) {}
    std::shared_ptr<const Shared> shared_;
};

class Builder {
public:
    Builder(Settings settings, std::string current_version);
    ~Builder();
    Builder(const Builder&) = delete;
    Builder& operator=(const Builder&) = delete;

    // Replaces the endpoints; refuses plain http unless the settings allow it.
    Status set_endpoints(std::vector<Url> endpoints);
    // The limit of every request (600 s unless set).
    void set_timeout(std::chrono::milliseconds limit);
    // Runs right before the installer starts.
    void set_before_exit(std::function<void()> hook);
    // One more authority the installer's server may present, beside the system's ones.
    void trust_authority(std::string ca_pem);
    // Every occurrence of `secret` in a text of the updater is written as `shown`.
    void mask(std::string secret, std::string shown);

    Result<Updater> build();

private:
    std::unique_ptr<Updater::Shared> shared_;
    std::vector<Url> endpoints_;
    bool endpoints_set_ = false;
    std::string ca_pem_;
};

}  // namespace tolmare::platform::updater
