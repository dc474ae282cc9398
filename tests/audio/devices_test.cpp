/*
 * Runs device selection, error texts and stream settings against a fake audio backend, so device
 * lists, defaults and failures are set up in memory. Endpoints are added first, the search under
 * test then reads them, and the results are compared by endpoint id. The loopback searches also
 * take a set of unusable devices that the caller keeps between calls, and the number of logged
 * warnings depends on it. Failures are switched on halfway through a test, so the order of the
 * calls matters.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "audio/devices.h"
#include "support/log_capture.h"
#include "support/fake_audio_backend.h"

namespace tolmare::audio {
namespace {

using platform::Endpoint;
using platform::Flow;
using platform::SampleFormat;
using platform::StreamFormat;
using test::FakeAudioBackend;

// Reduces candidates to their ids in the order found, so one comparison checks both the selection
// and the ranking.
std::vector<std::string> ids(const std::vector<Candidate>& candidates) {
    std::vector<std::string> out;
    for (const auto& c : candidates) out.push_back(c.endpoint.id);
    return out;
}

// The key is built by trimming, dropping one leading default label, trimming again and
// lowercasing. "  standaardapparaat -  X  " first loses its outer blanks, then the label, then the
// blanks before X, and ends as "x". "Foo - Bar" stays whole because Foo is not a known label.
// Trimming and lowercasing must go beyond ASCII, as the É, no-break space and em space cases show.
TEST(DeviceNames, ChosenNameLosesTheDefaultLabelAndCase) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Standaard - Microfoon (USB)", "microfoon (usb)"},
        {"Communications - Headset", "headset"},
        {"communicatie - Headset", "headset"},
        {"Foo - Bar", "foo - bar"},
        {"  standaardapparaat -  X  ", "x"},
        {"Default - Standaard - Y", "standaard - y"},  // only the first label goes
        {"Default - ", "default -"},                  // trimmed first, so no " - " is left
        {"ÉCOUTEUR", "écouteur"},
        {"\u00a0Microfoon\u2003", "microfoon"},
        {"   ", ""},
    };
    for (const auto& [name, key] : cases) EXPECT_EQ(chosen_name_key(name), key) << name;
}

TEST(DeviceNames, FindsTheFirstActiveMicrophoneOfThatName) {
    FakeAudioBackend audio;
    audio.add_speaker("spk", "Microfoon (USB)");  // a playback device never counts
    // Koptelefoon matches a query below exactly, so only its false flag can keep it out of the
    // result.
    audio.add_device(Endpoint{"noformat", "Koptelefoon", Flow::capture, false}, {SampleFormat::i16, 1, 48000});
    // A device without a name must be passed over, also when the name searched for is empty or
    // blank.
    audio.add_device(Endpoint{"nameless", std::nullopt, Flow::capture, true}, {SampleFormat::i16, 1, 48000});
    // The padded name shows that device names are normalised like the chosen name. Both usb and
    // usb2 then match, and the one listed first wins.
    audio.add_microphone("usb", " Microfoon (USB) ");
    audio.add_microphone("usb2", "Microfoon (USB)");
    audio.add_microphone("head", "Headset");
    audio.add_microphone("ecout", "écouteur");

    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"Standaard - Microfoon (USB)", "usb"},
        {"microfoon (usb)", "usb"},
        {"Microfoon", std::nullopt},
        {"  Communications - headset ", "head"},
        {"ÉCOUTEUR", "ecout"},
        {"Koptelefoon", std::nullopt},
        {"", std::nullopt},
        {" \t ", std::nullopt},
    };
    // "Microfoon" finds nothing although two devices start with it: the whole key has to be equal.
    for (const auto& [name, id] : cases) {
        const auto found = find_input_device_by_name(audio, name);
        // Turning the result into an optional id lets a missing device and a wrong device fail in
        // the same comparison.
        EXPECT_EQ(found ? std::optional<std::string>(found->id) : std::nullopt, id) << name;
    }

    // Headset was found a moment ago, so the empty result can only come from the failed listing,
    // which counts as not found.
    audio.fail_listing("Connection refused");
    EXPECT_FALSE(find_input_device_by_name(audio, "Headset"));
}

// The default s5 goes first and is not repeated at its own place in the list. The others follow in
// listing order until there are six, so s6 is the last one in and s7 drops out. The microphone was
// added first and still does not appear, because only playback devices qualify.
TEST(LoopbackDevices, AtMostSixWithTheDefaultFirst) {
    FakeAudioBackend audio;
    audio.add_microphone("mic", "Microfoon");
    for (int i = 1; i <= 7; ++i) audio.add_speaker("s" + std::to_string(i), "Luidspreker " + std::to_string(i));
    audio.add_device(Endpoint{"noformat", "HDMI", Flow::render, false}, {SampleFormat::f32, 2, 48000});
    audio.set_default(Flow::render, "s5");
    UnusableDevices unusable;

    auto found = find_loopback_devices(audio, unusable);
    ASSERT_TRUE(found) << found.error().full();
    EXPECT_EQ(ids(*found), (std::vector<std::string>{"s5", "s1", "s2", "s3", "s4", "s6"}));
    // Each candidate carries the format it was found with, so the stream can be opened without
    // asking again.
    EXPECT_EQ(found->front().format, (StreamFormat{SampleFormat::f32, 2, 48000}));

    // A failed listing keeps the default device.
    audio.fail_listing("Connection refused");
    found = find_loopback_devices(audio, unusable);
    ASSERT_TRUE(found);
    EXPECT_EQ(ids(*found), std::vector<std::string>{"s5"});

    // With the listing still failing and no default left, both sources are empty, and only then
    // does the search return an error.
    audio.set_default(Flow::render, std::nullopt);
    found = find_loopback_devices(audio, unusable);
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().full(),
              "geen afspeelapparaat voor WASAPI-loopback gevonden — is er een audio-uitvoerapparaat actief?");
}

// A warning belongs to the moment a device becomes unusable, not to each search. The set passed in
// remembers who was already reported, so it has to live across the calls; a fresh one per call
// would repeat the warning every time.
TEST(LoopbackDevices, AnUnusableDeviceIsReportedWhenItJoinsTheUnusableOnes) {
    FakeAudioBackend audio;
    audio.add_speaker("s1", "Luidspreker 1");
    audio.add_speaker("s2", "Luidspreker 2");
    audio.set_default(Flow::render, "s1");
    audio.fail_format("s1", "Invalid argument");
    test::LogCapture log("tolmare_client_lib::audio");
    UnusableDevices unusable;

    // The default s1 fails in all three rounds and s2 takes its place, yet one warning is expected
    // afterwards.
    for (int i = 0; i < 3; ++i) {
        auto found = find_loopback_devices(audio, unusable);
        ASSERT_TRUE(found);
        EXPECT_EQ(ids(*found), std::vector<std::string>{"s2"});
    }
    EXPECT_EQ(log.warnings(),
              std::vector<std::string>{"afspeelapparaat zonder bruikbaar formaat overgeslagen: Invalid argument"});

    // Now no device is usable and the search itself fails. The second call shows that a failed
    // search also keeps the set up to date, since s2 is logged only once.
    audio.fail_format("s2", "Input/output error");
    EXPECT_FALSE(find_loopback_devices(audio, unusable));
    EXPECT_FALSE(find_loopback_devices(audio, unusable));
    // s1 recovers and fails again: it has left the unusable ones, so it is reported anew.
    audio.fail_format("s1", std::nullopt);
    EXPECT_TRUE(find_loopback_devices(audio, unusable));
    // The search still fails here because s2 never recovered, but s2 adds no new line. The log
    // therefore ends with three warnings, in the order s1, s2, s1.
    audio.fail_format("s1", "Invalid argument");
    EXPECT_FALSE(find_loopback_devices(audio, unusable));
    EXPECT_EQ(log.warnings(), (std::vector<std::string>{
                                  "afspeelapparaat zonder bruikbaar formaat overgeslagen: Invalid argument",
                                  "afspeelapparaat zonder bruikbaar formaat overgeslagen: Input/output error",
                                  "afspeelapparaat zonder bruikbaar formaat overgeslagen: Invalid argument",
                              }));
}

// Kinds are recognised by fragments anywhere in the text, regardless of case, and error codes
// count with or without the 0x prefix. The original text stays in brackets behind the explanation,
// so no detail is lost.
TEST(DeviceErrors, KnownKindsGetAnExplanation) {
    const std::string busy = "het audioapparaat is exclusief in gebruik door een ander programma";
    const std::string gone = "het audioapparaat is losgekoppeld of niet meer beschikbaar";
    const std::string denied =
        "de computer geeft Tolmare geen toegang tot de microfoon (zie de privacy- en geluidsinstellingen van de "
        "computer)";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"input-stream bouwen: Device_In_Use", busy},
        {"audiostream starten: 0x8889000A", busy},
        {"input-stream bouwen: Device or resource busy", busy},
        {"input-stream bouwen: AUDCLNT_E_DEVICE_INVALIDATED", gone},
        {"audiostream starten: 88890004", gone},
        {"input-stream bouwen: device not available", gone},
        {"input-stream bouwen: No such entity", gone},
        {"audiostream-fout: Entity killed", gone},
        {"audiostream starten: 0x80070005", denied},
        {"input-stream bouwen: Access is denied.", denied},
        {"toegang geweigerd", denied},
    };
    for (const auto& [text, explanation] : cases)
        EXPECT_EQ(friendly_device_error(text), explanation + " (" + text + ")") << text;

    // The server's own "Access denied" is none of them; a text without a key stays as it is.
    for (const std::string text : {"input-stream bouwen: Connection refused", "Access denied", ""})
        EXPECT_EQ(friendly_device_error(text), text);
}

TEST(StreamSettings, ChannelsAveragedAndBufferPerDevice) {
    struct Case {
        std::uint16_t channels;
        bool is_loopback;
        std::uint16_t averaged;
    };
    // A microphone averages all its channels. For loopback the count is capped by layout: 4 or 5
    // channels use 2, and 6 or 8 use 3. Zero channels stay zero in both modes.
    const std::vector<Case> cases = {
        {0, false, 0}, {1, false, 1}, {2, false, 2}, {6, false, 6}, {0, true, 0}, {1, true, 1},
        {2, true, 2},  {4, true, 2},  {5, true, 2},  {6, true, 3},  {8, true, 3},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mono_channels(c.channels, c.is_loopback), c.averaged) << c.channels << " " << c.is_loopback;

    // A microphone's 200 ms, a playback device's second.
    struct Buffer {
        std::uint32_t rate;
        bool is_loopback;
        std::uint32_t frames;
    };
    // A microphone buffer is a fifth of the rate: 48000 gives 9600 frames. At a rate of 4 that
    // division gives 0, which is raised to 1, so a buffer never has zero frames.
    const std::vector<Buffer> buffers = {
        {48000, false, 9600}, {44100, false, 8820}, {16000, false, 3200}, {8000, false, 1600},
        {4, false, 1},        {0, false, 1},        {48000, true, 48000}, {44100, true, 44100},
        {0, true, 1},
    };
    for (const auto& b : buffers) {
        const StreamFormat f{SampleFormat::i16, 2, b.rate};
        EXPECT_EQ(stream_config(f, b.is_loopback).buffer_frames, b.frames) << b.rate << " " << b.is_loopback;
        // The device's own format passes through unchanged; only the buffer size depends on the
        // kind of device.
        EXPECT_EQ(stream_config(f, b.is_loopback).format, f);
    }
}

}  // namespace
}  // namespace tolmare::audio
