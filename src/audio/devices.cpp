/*
 * Picks the endpoints a track can open from what the audio backend lists, and derives how each is
 * read. A microphone is looked up by normalised name, and a failed listing looks the same as no
 * match. Playback devices are gathered first and asked for a format afterwards, while the caller's
 * set of unusable ids carries over between calls to limit warnings.
 */
#include "audio/devices.h"

#include <algorithm>
#include <array>

#include "common/log.h"
#include "common/text.h"
#include "platform/unicode.h"

namespace tolmare::audio {

namespace {

using platform::Endpoint;
using platform::Flow;

// The spaces belong to it, so a hyphen inside a word does not split a name.
constexpr std::string_view separator = " - ";

// Words the browser view puts in front of a device's own name.
constexpr std::array<std::string_view, 6> default_words = {
    "standaard", "default", "communicatie", "communications", "communication", "standaardapparaat",
};

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

struct Explanation {
    std::array<std::string_view, 5> keys;  // empty keys never match
    std::string_view text;
};

// The Windows codes and keywords, and the server's own words for the same kinds.
constexpr std::array<Explanation, 3> explanations = {{
    {{"8889000a", "device_in_use", "device or resource busy"},
     "het audioapparaat is exclusief in gebruik door een ander programma"},
    {{"88890004", "device_invalidated", "not available", "no such entity", "entity killed"},
     "het audioapparaat is losgekoppeld of niet meer beschikbaar"},
    {{"80070005", "access is denied", "toegang geweigerd"},
     "de computer geeft Tolmare geen toegang tot de microfoon (zie de privacy- en geluidsinstellingen van de "
     "computer)"},
}};

}  // namespace

// Only the text before the first separator is tested: "Default - Studio - Mic" gives "studio -
// mic", while "Studio - Mic" stays whole because "studio" is not a default word.
std::string chosen_name_key(std::string_view name) {
    std::string_view n = text::trim(name);
    if (const auto at = n.find(separator); at != std::string_view::npos) {
        const std::string word = platform::lower_case(text::trim(n.substr(0, at)));
        if (std::find(default_words.begin(), default_words.end(), word) != default_words.end())
            n = text::trim(n.substr(at + separator.size()));
    }
    return platform::lower_case(n);
}

std::string device_name_key(std::string_view name) { return platform::lower_case(text::trim(name)); }

std::optional<Endpoint> find_input_device_by_name(platform::AudioBackend& backend, std::string_view name) {
    const std::string key = chosen_name_key(name);
    if (key.empty()) return std::nullopt;
    auto endpoints = backend.active_endpoints();
    if (!endpoints) return std::nullopt;
    for (const auto& e : *endpoints) {
        if (e.flow != Flow::capture || !e.has_formats || !e.friendly_name) continue;
        if (device_name_key(*e.friendly_name) == key) return e;
    }
    return std::nullopt;
}

Result<std::vector<Candidate>> find_loopback_devices(platform::AudioBackend& backend, UnusableDevices& unusable) {
    std::vector<Endpoint> taken;
    if (auto def = backend.default_endpoint(Flow::render); def && *def) taken.push_back(**def);
    if (auto endpoints = backend.active_endpoints()) {
        for (const auto& e : *endpoints) {
            if (e.flow != Flow::render || !e.has_formats) continue;
            if (std::find(taken.begin(), taken.end(), e) == taken.end()) taken.push_back(e);
        }
    }
    // Cut before formats are read, so an unreadable device still uses a place: one among six
    // leaves five candidates.
    if (taken.size() > max_loopback_devices) taken.resize(max_loopback_devices);

    std::vector<Candidate> out;
    // Built anew on each call, so a device that works again or disappears drops out and is warned
    // about if it fails later.
    UnusableDevices now_unusable;
    for (auto& e : taken) {
        auto format = backend.default_format(e);
        if (!format) {
            if (!unusable.count(e.id))
                log::warn(log::Target::audio, "afspeelapparaat zonder bruikbaar formaat overgeslagen: {}",
                          format.error().full());
            now_unusable.insert(e.id);
            continue;
        }
        out.push_back(Candidate{std::move(e), *format});
    }
    // Stored before the empty check, or a call in which every device fails would repeat its
    // warnings the next time.
    unusable = std::move(now_unusable);
    if (out.empty())
        return Error("geen afspeelapparaat voor WASAPI-loopback gevonden — is er een audio-uitvoerapparaat actief?");
    return out;
}

std::string friendly_device_error(std::string_view text) {
    const std::string lower = ascii_lower(text);
    for (const auto& row : explanations) {
        for (const auto key : row.keys) {
            // An empty key is found at position 0 of every text, so without this test the first
            // row, which has only three keys, would explain every error.
            if (!key.empty() && lower.find(key) != std::string::npos)
                return std::string(row.text) + " (" + std::string(text) + ")";
        }
    }
    return std::string(text);
}

// The result counts from the start of a frame, so it relies on the front channels coming first: 4
// channels give 2, 8 give 3, and a mono device keeps 1.
std::uint16_t mono_channels(std::uint16_t channels, bool is_loopback) {
    if (!is_loopback || channels <= 1) return channels;
    return channels < 6 ? 2 : 3;
}

platform::StreamConfig stream_config(const platform::StreamFormat& format, bool is_loopback) {
    // At 48000 Hz this is 48000 frames for loopback and 9600 for a microphone; a rate below 5
    // divides to 0, which the next line raises to 1.
    const std::uint32_t frames = is_loopback ? format.rate : format.rate / 5;
    return platform::StreamConfig{format, std::max<std::uint32_t>(frames, 1)};
}

}  // namespace tolmare::audio
