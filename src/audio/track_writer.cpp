#include "audio/track_writer.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "audio/capture_source.h"
#include "audio/sample_clock.h"
#include "audio/track_file.h"
#include "common/atomic_file.h"
#include "common/log.h"

namespace tolmare::audio {

namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

constexpr nanoseconds first_backoff = 1s;
constexpr nanoseconds max_backoff = 5s;
// A block that took this long to come may follow a gap the loopback clock must fill.
constexpr nanoseconds late_block = 20ms;

// The capture of the last successful open.
struct Source {
    CaptureHandle handle;
    Receiver<Block> blocks;
    std::shared_ptr<std::atomic<bool>> stream_error;
};

// Present exactly while there is no source.
struct Outage {
    std::string reason;
    RecInstant since;
    RecInstant next_try;
    nanoseconds backoff = first_backoff;
};

enum class Drop { loss, change };
// How a turn with a source goes on: with the upkeep, at once with the next turn, or to the end.
enum class Turn { upkeep, next, end };

class TrackWriter {
public:
    TrackWriter(TrackThreadArgs args, TrackWriterEnv env)
        : a_(std::move(args)), env_(std::move(env)), p_(env_.periods), name_(a_.spec.name) {}

    TrackOutcome run() {
        auto created = TrackFile::create(a_.path, a_.spec.rate, env_.max_data_bytes, *env_.hooks);
        if (!created) {
            Error error = std::move(created).error().context("WAV maken: " + a_.path.string());
            report(error);
            return error;
        }
        file_ = std::move(*created);

        auto opened = open_source();
        if (!opened) {
            file_.reset();
            (void)files::remove_file_with_retry(a_.path, *env_.hooks);
            report(opened.error());
            return std::move(opened).error();
        }
        source_ = std::move(*opened);
        const RecInstant now = now_();
        if (!a_.spec.required) report({});
        if (a_.spec.is_loopback)
            sample_clock_ = SampleClock{now, source_->handle.has_mixer() ? mixer_lag() : 0, rate()};
        last_data_ = last_block_ = now;
        next_device_check_ = now + p_.device_check;
        last_header_update_ = last_sync_ = now;

        if (auto ran = loop(); !ran) return salvage(std::move(ran).error());
        if (auto ended = drain_at_end(); !ended) return salvage(std::move(ended).error());
        if (auto finished = file_->update_header(); !finished)
            return std::move(finished).error().context("WAV afronden");
        (void)file_->flush_to_disk();  // the data is in the file; the disk catches up by itself
        return a_.path;
    }

private:
    RecInstant now_() { return env_.clock->monotonic_now(); }
    bool stopped() const { return a_.stop->load(); }
    std::uint32_t rate() const { return a_.spec.rate; }
    // The mixer's output runs this far behind the recording clock.
    std::uint64_t mixer_lag() const { return rate() / 10; }

    // Runs turns until `stop` is seen (ok) or a write fails.
    Status loop() {
        for (;;) {
            const bool paused_at_turn = observe_pause();
            if (!source_) {
                auto stopping = outage_step();
                if (!stopping) return std::move(stopping).error();
                if (*stopping) return {};
            } else {
                auto turn = source_turn(paused_at_turn);
                if (!turn) return std::move(turn).error();
                if (*turn == Turn::end) return {};
                if (*turn == Turn::next) continue;
            }
            if (auto kept = upkeep(); !kept) return kept;
        }
    }

    // Time spent paused never turns into silence: every clock moves on by the pause. Looked at
    // after every wait, so no clock is filled before it has moved on by a pause that ended
    // meanwhile. Answers whether a pause is open.
    bool observe_pause() {
        const bool paused_now = a_.paused->load();
        const RecInstant now = now_();
        if (paused_now && !pause_seen_) {
            pause_seen_ = now;
        } else if (!paused_now && pause_seen_) {
            const nanoseconds pause = elapsed_between(*pause_seen_, now);
            for (auto* clock : {&sample_clock_, &outage_clock_, &catch_up_})
                if (*clock) (*clock)->start += pause;
            silence_since_.reset();
            pause_seen_.reset();
        }
        return paused_now;
    }

    Result<Turn> source_turn(bool paused_at_turn) {
        const RecInstant before = now_();
        auto got = env_.wait_for_block(source_->blocks, p_.poll);
        const RecInstant now = now_();
        const bool paused_now = observe_pause();
        if (!got.value) {
            if (got.disconnected && !stopped()) {
                if (auto dropped = drop_source(Drop::loss, "de bron heeft de verbinding verbroken"); !dropped)
                    return std::move(dropped).error();
                return Turn::upkeep;
            }
            if (!got.disconnected && !paused_now && sample_clock_)
                if (auto filled = fill(sample_clock_, now); !filled) return std::move(filled).error();
        } else {
            const Block& block = *got.value;
            if (!started_reported_) report({});
            // A microphone counts as back with its first block, not with the open before it.
            if (a_.spec.required && a_.weg->load() && a_.weg->exchange(false))
                log::warn(log::Target::audio, "spoor {} hersteld na {:.1f} s", name_,
                          to_seconds(elapsed_between(last_block_, now)));
            last_data_ = last_block_ = now;
            if (paused_now) return stopped() ? Turn::end : Turn::next;
            if (catch_up_) {
                if (auto filled = write_silence(sample_clock_missing(*catch_up_, now, block.size())); !filled)
                    return std::move(filled).error();
                catch_up_.reset();
            }
            if (a_.spec.required) detect_silence(block, now);
            if (sample_clock_) {
                if (elapsed_between(before, now) >= late_block)
                    if (auto filled = write_silence(sample_clock_missing(*sample_clock_, now, block.size())); !filled)
                        return std::move(filled).error();
                sample_clock_->written += block.size();
            }
            if (auto written = write_samples(block); !written) return std::move(written).error();
        }

        if (stopped()) return Turn::end;
        Status dropped;
        if (source_->stream_error->load()) {
            dropped = drop_source(Drop::loss, "de audiostream meldde een fout");
        } else if (!paused_at_turn) {
            // A loopback device delivers nothing while nothing plays: only a microphone must.
            if (a_.spec.required && started_reported_ && elapsed_between(last_data_, now) >= p_.no_data) {
                dropped = drop_source(Drop::loss, "geen geluid meer ontvangen");
            } else if (now >= next_device_check_) {
                next_device_check_ = now + p_.device_check;
                if (a_.spec.source.has_changed()) dropped = drop_source(Drop::change, "ander audioapparaat gekozen");
            }
        }
        if (!dropped) return std::move(dropped).error();
        return Turn::upkeep;
    }

    // A turn without a source: silence for the time it is missing, an open when it is due.
    // True when `stop` was seen.
    Result<bool> outage_step() {
        env_.clock->sleep_for(p_.poll);
        RecInstant now = now_();
        const bool paused_now = observe_pause();
        if (stopped()) return true;
        if (!paused_now) {
            if (auto filled = fill(sample_clock_, now); !filled) return std::move(filled).error();
            if (auto filled = fill(outage_clock_, now); !filled) return std::move(filled).error();
        }
        if (now >= outage_->next_try) {
            auto opened = open_source();
            now = now_();
            if (opened) {
                if (auto resumed = resume_with(std::move(*opened), now, observe_pause()); !resumed)
                    return std::move(resumed).error();
                return false;
            }
            if (outage_->backoff == first_backoff)
                log::warn(log::Target::audio, "spoor {}: bron nog niet terug: {}", name_, opened.error().full());
            outage_->next_try = now + outage_->backoff;
            outage_->backoff = std::min(2 * outage_->backoff, max_backoff);
        }
        if (!a_.weg->load()) {
            // A microphone is missing since its last block, across opens that bring none.
            const RecInstant from = a_.spec.required ? last_block_ : outage_->since;
            if (elapsed_between(from, now) >= p_.missing) {
                log_track_lost_once(outage_->reason);
                a_.weg->store(true);
            }
        }
        return false;
    }

    Status resume_with(Source source, RecInstant now, bool paused_now) {
        if (!paused_now)
            if (auto filled = fill(outage_clock_, now); !filled) return filled;
        if (sample_clock_ && source.handle.has_mixer()) {
            // The new mixer's output starts 100 ms behind: the track gets it as if written,
            // after the whole gap so far, so no jitter later turns that lag into silence.
            if (!paused_now)
                if (auto filled = fill_completely(*sample_clock_, now); !filled) return filled;
            sample_clock_->written += mixer_lag();
        }
        if (!a_.spec.required && a_.weg->exchange(false))
            log::warn(log::Target::audio, "spoor {} hersteld na {:.1f} s", name_,
                      to_seconds(elapsed_between(outage_->since, now)));
        else
            log::info(log::Target::audio, "spoor {}: bron opnieuw opgebouwd ({})", name_, outage_->reason);
        catch_up_ = outage_clock_;
        outage_clock_.reset();
        outage_.reset();
        source_ = std::move(source);
        last_data_ = now;
        next_device_check_ = now + p_.device_check;
        return {};
    }

    // A loss or a change: the source goes, what it still sent is kept, and the outage begins.
    Status drop_source(Drop kind, std::string reason) {
        const bool loss = kind == Drop::loss;
        const bool paused_now = observe_pause();
        Source gone = std::move(*source_);
        source_.reset();
        gone.handle = CaptureHandle();
        const RecInstant now = now_();
        // Where the outage clock of a microphone takes over.
        const RecInstant start = pause_seen_ ? *pause_seen_ : loss ? last_data_ : now;
        // A gap left since a rebuild ends there; what is still waiting came after a lost
        // source's last block, or before the change.
        if (catch_up_ && loss) {
            if (auto filled = fill_completely(*catch_up_, start); !filled) return filled;
            catch_up_.reset();
        }
        std::uint64_t drained = 0;
        while (auto block = gone.blocks.try_recv()) {
            if (paused_now) continue;
            if (sample_clock_) sample_clock_->written += block->size();
            if (catch_up_) catch_up_->written += block->size();
            if (auto written = write_samples(*block); !written) return written;
            drained += block->size();
        }
        if (catch_up_) {
            if (auto filled = fill_completely(*catch_up_, start); !filled) return filled;
            catch_up_.reset();
        }
        gone = Source();

        if (kind == Drop::change) {
            log::info(log::Target::audio, "spoor {}: {}; de bron wordt opnieuw opgebouwd", name_, reason);
        } else {
            log::warn(log::Target::audio, "spoor {}: {}; Tolmare probeert de bron opnieuw", name_, reason);
            log_track_lost_once(reason);
        }
        if (!a_.spec.is_loopback) outage_clock_ = SampleClock{start, loss && !pause_seen_ ? drained : 0, rate()};
        outage_ = Outage{std::move(reason), now, loss ? now + first_backoff : now, first_backoff};
        a_.stil->store(false);
        silence_since_.reset();
        return {};
    }

    // The stop: what the source still sent goes in, and the file is filled up to now.
    Status drain_at_end() {
        const bool paused_now = observe_pause();
        if (source_) {
            Source gone = std::move(*source_);
            source_.reset();
            gone.handle = CaptureHandle();
            const RecInstant now = now_();
            while (auto block = gone.blocks.try_recv()) {
                if (paused_now) continue;
                if (auto written = write_received(*block, now); !written) return written;
            }
        }
        if (paused_now) return {};
        const RecInstant now = now_();
        for (auto* clock : {&sample_clock_, &outage_clock_, &catch_up_})
            if (auto filled = fill(*clock, now); !filled) return filled;
        return {};
    }

    // The file keeps its samples up to the last good write.
    Error salvage(Error error) {
        source_.reset();
        (void)file_->salvage_header();
        return error;
    }

    Status upkeep() {
        const RecInstant now = now_();
        if (elapsed_between(last_header_update_, now) >= p_.header) {
            last_header_update_ = now;
            if (auto updated = file_->update_header(); !updated)
                return std::move(updated).context("WAV tussentijds wegschrijven");
        }
        if (elapsed_between(last_sync_, now) >= p_.disk) {
            last_sync_ = now;
            (void)file_->flush_to_disk();
        }
        return {};
    }

    void detect_silence(const Block& block, RecInstant now) {
        const bool only_zeros = std::all_of(block.begin(), block.end(), [](std::int16_t s) { return s == 0; });
        if (only_zeros) {
            if (!silence_since_) silence_since_ = now;
            if (elapsed_between(*silence_since_, now) >= p_.silence && !a_.stil->exchange(true))
                log::warn(log::Target::audio, "spoor {}: de microfoon levert alleen stilte (gedempt of geblokkeerd?)",
                          name_);
        } else {
            if (a_.stil->load() && a_.stil->exchange(false))
                log::info(log::Target::audio, "spoor {}: de microfoon levert weer geluid", name_);
            silence_since_.reset();
        }
    }

    void log_track_lost_once(const std::string& reason) {
        if (!a_.weggevallen->exchange(true))
            log::error(log::Target::audio, "spoor {} is weggevallen: {}", name_, reason);
    }

    Result<Source> open_source() {
        auto [sender, receiver] = make_channel<Block>();
        auto stream_error = std::make_shared<std::atomic<bool>>(false);
        auto handle = a_.spec.opener.open(std::move(sender), stream_error);
        if (!handle) return std::move(handle).error();
        return Source{std::move(*handle), std::move(receiver), std::move(stream_error)};
    }

    void report(Status status) {
        if (started_reported_) return;
        started_reported_ = true;
        StartReport report = std::move(a_.report);
        a_.report = nullptr;
        if (report) report(std::move(status));
    }

    // A block taken from the channel outside the wait, at the drop or the end.
    Status write_received(const Block& block, RecInstant now) {
        if (catch_up_) {
            if (auto filled = write_silence(sample_clock_missing(*catch_up_, now, block.size())); !filled)
                return filled;
            catch_up_.reset();
        }
        if (sample_clock_) sample_clock_->written += block.size();
        return write_samples(block);
    }

    Status fill(std::optional<SampleClock>& clock, RecInstant now) {
        if (!clock) return {};
        return write_silence(sample_clock_missing(*clock, now, 0));
    }

    // Up to `until` without the tenth of a second's tolerance.
    Status fill_completely(SampleClock& clock, RecInstant until) {
        const std::uint64_t behind = sample_clock_behind(clock, until);
        if (auto filled = write_silence(behind); !filled) return filled;
        clock.written += behind;
        return {};
    }

    Status write_silence(std::uint64_t count) {
        if (count == 0) return {};
        return file_->append_silence(count).context("stilte schrijven");
    }

    Status write_samples(const Block& block) { return file_->append_samples(block).context("WAV-sample schrijven"); }

    TrackThreadArgs a_;
    TrackWriterEnv env_;
    const TrackPeriods& p_;
    const std::string name_;

    std::unique_ptr<TrackFile> file_;
    std::optional<Source> source_;
    std::optional<Outage> outage_;
    std::optional<SampleClock> sample_clock_;  // loopback tracks, for the whole run
    std::optional<SampleClock> outage_clock_;  // a microphone, while it is missing
    std::optional<SampleClock> catch_up_;      // a microphone, from a rebuild to its first block
    RecInstant last_data_;                     // the last block, or the last open
    RecInstant last_block_;                    // the last block (the first open before any)
    RecInstant next_device_check_;
    RecInstant last_header_update_;
    RecInstant last_sync_;
    std::optional<RecInstant> silence_since_;
    std::optional<RecInstant> pause_seen_;
    bool started_reported_ = false;
};

}  // namespace

Receiver<Block>::Received wait_on_channel(Receiver<Block>& receiver, std::chrono::nanoseconds timeout) {
    return receiver.recv_for(timeout);
}

TrackOutcome track_writer_loop(TrackThreadArgs args, TrackWriterEnv env) {
    return TrackWriter(std::move(args), std::move(env)).run();
}

}  // namespace tolmare::audio
