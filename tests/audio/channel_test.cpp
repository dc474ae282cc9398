/*
 * Checks the channel that carries audio blocks between threads and the callbacks that fill it. A
 * callback turns a raw device packet into mono 16-bit samples at the track's rate, stamps them
 * with its clock and sends them, plain for the writer or tagged for the mixer. Each capture keeps
 * its resampler state between packets, so the calls on one capture build on each other and their
 * order matters.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "audio/capture_callbacks.h"
#include "audio/channel.h"
#include "support/fake_clock.h"

namespace tolmare::audio {
namespace {

using namespace std::chrono_literals;

TEST(BlockChannel, KeepsOrderAndReportsBothEndsGoing) {
    auto [tx, rx] = make_channel<int>();
    EXPECT_FALSE(rx.try_recv());
    EXPECT_TRUE(tx.send(1));
    Sender<int> copy = tx;
    EXPECT_TRUE(copy.send(2));
    EXPECT_EQ(rx.try_recv(), 1);
    EXPECT_EQ(rx.recv_for(0ms).value, 2);

    auto waited = rx.recv_for(1ms);
    EXPECT_FALSE(waited.value);
    EXPECT_FALSE(waited.disconnected) << "a time-out while senders live";

    EXPECT_TRUE(tx.send(3));
    tx.reset();
    EXPECT_FALSE(rx.senders_gone()) << "the copy still sends";
    copy.reset();
    EXPECT_TRUE(rx.senders_gone());
    // The 10 s are not waited out: a queued value comes back first, and once the queue is empty
    // the missing senders end the wait.
    waited = rx.recv_for(10s);
    EXPECT_EQ(waited.value, 3) << "what was sent before the senders left is still delivered";
    waited = rx.recv_for(10s);
    EXPECT_FALSE(waited.value);
    EXPECT_TRUE(waited.disconnected);

    auto [tx2, rx2] = make_channel<std::vector<int>>();
    rx2.reset();
    EXPECT_FALSE(tx2.send({1, 2, 3})) << "nobody receives";
}

TEST(BlockChannel, ManySendersOnOtherThreadsWakeTheReceiver) {
    constexpr int per_sender = 20000;
    constexpr int senders = 4;
    auto [tx, rx] = make_channel<std::pair<int, int>>();
    std::vector<std::thread> threads;
    for (int s = 0; s < senders; ++s)
        threads.emplace_back([s, sender = tx] {
            for (int i = 0; i < per_sender; ++i) sender.send({s, i});
        });
    // The test's own sender has to go as well, or the loop below would never see the channel
    // disconnected and would end in the 30 s time-out.
    tx.reset();

    std::vector<int> next(senders, 0);
    int received = 0;
    for (;;) {
        auto r = rx.recv_for(30s);
        if (r.disconnected) break;
        ASSERT_TRUE(r.value) << "timed out with " << received << " received";
        auto [s, i] = *r.value;
        // Threads may interleave freely, so the order is tracked per sender: next[s] is the value
        // that sender s must deliver next.
        EXPECT_EQ(i, next[s]) << "each sender's values arrive in order";
        next[s] = i + 1;
        ++received;
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(received, senders * per_sender);
}

std::vector<std::byte> i16_bytes(const std::vector<std::int16_t>& v) {
    std::vector<std::byte> out(v.size() * 2);
    std::memcpy(out.data(), v.data(), out.size());
    return out;
}

TEST(CaptureCallbacks, PacketsBecomeBlocksForTheWriterOrTheMixer) {
    test::FakeClock clock;
    clock.mono = 3s;
    auto [tx, rx] = make_channel<TimedBlock>();
    PlainCapture plain{tx, SampleFormat::i16, 2, 2, ResamplerState{resample_step(48000), 0.0, 0.0f}, &clock};
    tx.reset();

    // 480 stereo frames at 48 kHz: the mean of left and right at every third frame.
    std::vector<std::int16_t> packet;
    for (int f = 0; f < 480; ++f) {
        packet.push_back(static_cast<std::int16_t>(f * 10));
        packet.push_back(static_cast<std::int16_t>(f * 10 + 4));
    }
    capture_data_callback(plain, i16_bytes(packet));
    auto timed = rx.try_recv();
    ASSERT_TRUE(timed);
    EXPECT_EQ(timed->at, RecInstant(3s)) << "stamped with the instant it arrived";
    const Block& block = timed->samples;
    ASSERT_EQ(block.size(), 160u);
    // Output j comes from frame 3j, whose left is 30j and right 30j + 4, so their mean is 30j + 2;
    // for j = 1 that is 30 and 34, mean 32, stored as 31.
    for (std::size_t j = 0; j < block.size(); ++j) {
        // (30j + 2) * 2^-15 * 32767, truncated: one step less for every value but 0.
        const int mean = static_cast<int>(30 * j + 2);
        EXPECT_EQ(block[j], mean - 1) << j;
    }

    // One frame with the position not negative yields nothing, and nothing is sent.
    capture_data_callback(plain, i16_bytes({100, 100}));
    EXPECT_FALSE(rx.try_recv());
    // The single frame before moved the position from 0 to -1, which is that frame seen from this
    // packet. It comes out first: 100 / 32768 * 32767 is 99.997, cut to 99. The next position, 2,
    // lies past this packet's last frame.
    capture_data_callback(plain, i16_bytes({200, 200, 300, 300}));
    auto carried = rx.try_recv();
    ASSERT_TRUE(carried);
    EXPECT_EQ(carried->samples, (Block{99})) << "the carried frame comes out with the next packet";

    // The mixer's streams tag each block with their device's place; a six-channel device
    // averages its first three channels.
    auto [mtx, mrx] = make_channel<TaggedBlock>();
    clock.mono = 4s;
    TaggedCapture tagged{mtx, 4, SampleFormat::f32, 6, 3, ResamplerState{1.0, 0.0, 0.0f}, &clock};
    mtx.reset();
    const std::vector<float> frames = {0.3f, 0.6f, 0.9f, 1, 1, 1, 0.3f, 0.6f, 0.9f, 1, 1, 1};
    std::vector<std::byte> raw(frames.size() * 4);
    std::memcpy(raw.data(), frames.data(), raw.size());
    capture_data_callback(tagged, raw);
    auto t = mrx.try_recv();
    ASSERT_TRUE(t);
    EXPECT_EQ(t->source, 4u);
    EXPECT_EQ(t->samples, (Block{19660}));
    EXPECT_EQ(t->at, RecInstant(4s));

    // A receiver that is gone swallows the blocks; the stream goes on.
    rx.reset();
    // With no receiver left there is nothing to check except that the call returns normally.
    capture_data_callback(plain, i16_bytes(packet));
}

TEST(CaptureCallbacks, AnErrorRaisesTheSharedFlag) {
    std::atomic<bool> stream_error{false};
    capture_error_callback(stream_error, "apparaat verdwenen");
    EXPECT_TRUE(stream_error.load());
    capture_error_callback(stream_error, "nog een fout");
    EXPECT_TRUE(stream_error.load());
}

}  // namespace
}  // namespace tolmare::audio
