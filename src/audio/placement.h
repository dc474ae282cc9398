#pragma once
// Where a source's samples belong in time. A source delivers its samples in order but at its
// own pace: a device may hand over seconds at once, run ahead of the clock (a generator), or
// deliver late after the machine or the sound server was held up, and what the server dropped
// never comes. Each block is known only by its length and the instant by which it had
// arrived, which is never earlier than its last sample.
//
// Samples are counted on the sample line: the recording clock in samples of the track rate.
// The first block is placed so that it ends at its arrival, but never before the source was
// opened. A device's own capture may hand its first delivery over in several blocks at once
// (a client held up at the start reads its backlog a block at a time): with `gather`, the
// blocks that come at once with the first are taken together, and the delivery begins where
// the earliest of their counts puts it, so the backlog's age is not lost. Every later block
// follows the one before it, while its lateness (how far its arrival lies after its last
// sample) stays within `late` of the least lateness the source has shown.
// A later block is held back instead: when the blocks after it bring the lateness back, all of
// them were only late and follow on; when the lateness stays up for `hold`, the source skipped
// time, the gap counts as lost, and the held blocks follow after it. So late audio is never
// taken for missing audio, and silence goes only where the source delivered nothing.
//
// A source whose server hands over every sample its device posted, in order, with the device's
// own holes as samples, counts its samples itself: there, lateness alone proves nothing (a busy
// machine makes it wander by tenths of a second), and its blocks follow on however late they
// come, up to `kept`, what the server keeps unread. A block later than that shows that the
// server dropped what it could no longer keep: the hold runs as above, and the gap goes after
// the backlog that came at once (the oldest sound, which the server kept) and before what came
// at the source's pace after it.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "audio/clock.h"
#include "audio/convert.h"

namespace tolmare::audio {

// The sample of the line at `t`: floor(t × rate), counted from the clock's epoch.
std::int64_t sample_at(RecInstant t, std::uint32_t rate);
// The instant of a sample of the line.
RecInstant instant_of(std::int64_t sample, std::uint32_t rate);

struct PlacementLimits {
    std::int64_t late = track_rate / 10;  // lateness above the least that still follows on
    std::int64_t hold = track_rate;       // how long held blocks wait for the rest of a delivery
    // For a source that counts its samples: the lateness above the least that its server can
    // still have kept (what it keeps unread); none for a source that does not count them.
    std::optional<std::int64_t> kept;
    // For a device's own capture: how long after the first block the rest of the first
    // delivery may still come at once; 0: the first block is placed alone. A sink's monitor
    // has none: what it delivers at once may lie ahead of its arrival.
    std::int64_t gather = 0;
};

// Samples that belong at a place of the line, the first at `at`.
struct PlacedRun {
    std::int64_t at = 0;
    Block samples;
};

class Placement {
public:
    // `earliest`: the source cannot hold a sample from before it (its open).
    explicit Placement(std::int64_t earliest, PlacementLimits limits = {});

    // A block that had arrived by `arrived`. Blocks whose place is settled are appended to
    // `out`, in order. Answers the samples found lost (a skipped stretch), 0 when none.
    std::uint64_t add(std::int64_t arrived, Block samples, std::vector<PlacedRun>& out);
    // No new block by `now`: settles held blocks whose hold has run out. Answers as add().
    std::uint64_t settle(std::int64_t now, std::vector<PlacedRun>& out);
    // The source ends: held blocks follow on as they are.
    void flush(std::vector<PlacedRun>& out);

    bool started() const { return started_; }
    // Whether the first delivery is still being gathered: nothing is placed yet.
    bool gathering() const { return !first_.empty(); }
    bool holding() const { return !held_.empty(); }
    // The place after the last sample placed so far (held ones included); `earliest` before
    // the first block.
    std::int64_t end() const;

private:
    struct Held {
        std::int64_t arrived;
        std::int64_t lateness;
        Block samples;
    };
    void follow_on(Block samples, std::vector<PlacedRun>& out);
    // Whether a block that had arrived by `arrived` comes at once with the first delivery.
    bool comes_with_first(std::int64_t arrived, std::int64_t n) const;
    // The earliest place the gathered first delivery's counts allow, and where it begins.
    std::int64_t first_bound() const;
    std::int64_t first_start() const;
    void place_first(std::vector<PlacedRun>& out);
    void release(std::vector<PlacedRun>& out);
    // Lateness above the least up to which a block follows on while nothing is held.
    std::int64_t tolerated() const { return limits_.kept ? std::max(*limits_.kept, limits_.late) : limits_.late; }

    PlacementLimits limits_;
    std::int64_t earliest_;
    bool started_ = false;
    std::int64_t next_ = 0;      // where the next block that follows on begins
    std::int64_t least_ = 0;     // the least lateness seen
    std::vector<Held> held_;
    std::vector<Held> first_;    // the first delivery while it is gathered
};

}  // namespace tolmare::audio
