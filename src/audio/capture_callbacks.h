#pragma once
// What an input stream's callbacks do with each packet, on the stream's own thread: convert it
// to a track block and hand it on without ever waiting. A single stream feeds its track
// writer directly; the streams of several playback devices feed the mixer, each block tagged
// with the device's place in the candidate list. Every block carries the instant it arrived,
// by which its last sample had been captured. Pauses and the stop are the writer's business:
// the callbacks pass on everything the stream delivers.

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <utility>

#include "audio/channel.h"
#include "audio/clock.h"
#include "audio/convert.h"
#include "audio/sound_level.h"

namespace tolmare::audio {

// A block and the instant by which its last sample had been captured.
struct TimedBlock {
    Block samples;
    RecInstant at{};
};

struct TaggedBlock {
    std::uint64_t source = 0;
    Block samples;
    RecInstant at{};
};

struct PlainCapture {
    Sender<TimedBlock> sender;  // to the track writer
    SampleFormat format;
    std::uint16_t channels;
    std::uint16_t n;  // channels to average
    ResamplerState resampler;
    Clock* clock = &system_clock();  // stamps the blocks
    std::shared_ptr<SoundLevel> level = nullptr;  // a microphone's, kept up to date when present
};

struct TaggedCapture {
    Sender<TaggedBlock> sender;  // to the mixer
    std::uint64_t source;
    SampleFormat format;
    std::uint16_t channels;
    std::uint16_t n;
    ResamplerState resampler;
    Clock* clock = &system_clock();
};

// Sends the packet's block, if it yields one; a block nobody receives any more is dropped.
void capture_data_callback(PlainCapture& state, std::span<const std::byte> packet);
void capture_data_callback(TaggedCapture& state, std::span<const std::byte> packet);

// Logs the stream's error and raises the open's shared error flag, which stays set.
void capture_error_callback(std::atomic<bool>& stream_error, std::string_view error);

}  // namespace tolmare::audio
