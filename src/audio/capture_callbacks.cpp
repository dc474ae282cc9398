/*
 * Turns each raw packet into a block through the state's own resampler, whose position carries
 * over from one packet to the next, and sends it stamped from the state's clock.
 */
#include "audio/capture_callbacks.h"

#include "common/log.h"

namespace tolmare::audio {

namespace {

template <class State>
Block convert(State& state, std::span<const std::byte> packet) {
    return convert_packet(state.format, packet, state.channels, state.n, state.resampler);
}

}  // namespace

void capture_data_callback(PlainCapture& state, std::span<const std::byte> packet) {
    Block block = convert(state, packet);
    if (block.empty()) return;
    // One reading, taken after the conversion, serves both level and block. An empty block is
    // normal: a first packet of one frame yields nothing until the next value arrives.
    const RecInstant now = state.clock->monotonic_now();
    if (state.level) note_level(*state.level, block, now);
    state.sender.send(TimedBlock{std::move(block), now});
}

void capture_data_callback(TaggedCapture& state, std::span<const std::byte> packet) {
    Block block = convert(state, packet);
    if (!block.empty()) state.sender.send(TaggedBlock{state.source, std::move(block), state.clock->monotonic_now()});
}

void capture_error_callback(std::atomic<bool>& stream_error, std::string_view error) {
    log::error(log::Target::audio, "audiostream-fout: {}", error);
    stream_error.store(true);
}

}  // namespace tolmare::audio
