#include "recorder/track_writer.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "audio/capture_source.h"
#include "common/atomic_file.h"
#include "common/log.h"
#include "recorder/track_file.h"

namespace tolmare::audio {

namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

constexpr nanoseconds first_backoff = 1s;
constexpr nanoseconds max_backoff = 5s;
constexpr std::size_t losses_for_verlies = 3;
constexpr std::int64_t no_end = std::numeric_limits<std::int64_t>::max();

// The capture of the last successful open, and where its samples go.
struct Source {
    CaptureHandle handle;
    Receiver<TimedBlock> blocks;
    std::shared_ptr<std::atomic<bool>> stream_error;
    Placement placement;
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

// The file on the sample line: from the origin on, every place the recording ran (pauses
// left out) gets one sample, the source's or silence. Placed samples wait here until their
// time has come, so the file never holds sound from the future, nor from before the origin.
class TrackLine {
public:
    bool has_origin() const { return origin_.has_value(); }
    void set_origin(std::int64_t origin) {
        origin_ = origin;
        next_ = origin;
    }
    // The place after the last sample that is written or waiting.
    std::int64_t end() const { return waiting_.empty() ? next_ : waiting_at_ + static_cast<std::int64_t>(waiting_.size()); }

    void pause_from(std::int64_t at) { pauses_.push_back({at, no_end}); }
    void resume_at(std::int64_t at) {
        if (!pauses_.empty() && pauses_.back().to == no_end) pauses_.back().to = std::max(at, pauses_.back().from);
    }
    // Places of [from, to) the recording did not pause in.
    std::int64_t live_between(std::int64_t from, std::int64_t to) const {
        std::int64_t n = std::max<std::int64_t>(to - from, 0);
        for (const auto& p : pauses_) n -= std::max<std::int64_t>(std::min(to, p.to) - std::max(from, p.from), 0);
        return n;
    }

    // Samples of a source at their place; a place that has a sample already keeps it.
    void place(const PlacedRun& run) {
        const std::int64_t last = run.at + static_cast<std::int64_t>(run.samples.size());
        std::int64_t first = origin_ ? std::max(run.at, next_) : run.at;
        if (!waiting_.empty()) first = std::max(first, end());
        if (first >= last) return;
        if (waiting_.empty()) waiting_at_ = first;
        waiting_.resize(static_cast<std::size_t>(first - waiting_at_), 0);  // a stretch nobody delivered
        waiting_.insert(waiting_.end(), run.samples.begin() + (first - run.at), run.samples.end());
    }
    // Silence up to `to` where no source delivered.
    void silence_to(std::int64_t to) {
        if (!origin_ || to <= end()) return;
        if (waiting_.empty()) waiting_at_ = next_;
        waiting_.resize(static_cast<std::size_t>(to - waiting_at_), 0);
    }

    // Writes what waits, up to `until`, into the file; paused places are skipped.
    template <class Samples, class Silence>
    Status write_until(std::int64_t until, Samples&& samples, Silence&& silence) {
        if (!origin_) return {};
        if (waiting_at_ < next_) drop_front(next_ - waiting_at_);
        until = std::min(until, end());
        while (next_ < until) {
            std::int64_t stop = until;
            bool skipped = false;
            for (const auto& p : pauses_) {
                if (p.from <= next_ && next_ < p.to) {
                    stop = std::min(until, p.to);
                    skipped = true;
                    break;
                }
                if (p.from > next_) stop = std::min(stop, p.from);
            }
            if (!skipped) {
                const std::int64_t gap = std::min(stop, waiting_at_) - next_;
                if (gap > 0) {
                    if (auto written = silence(static_cast<std::uint64_t>(gap)); !written) return written;
                }
                const std::int64_t from = std::max(next_, waiting_at_);
                if (stop > from) {
                    const auto* at = waiting_.data() + (from - waiting_at_);
                    if (auto written = samples(std::span<const std::int16_t>(at, static_cast<std::size_t>(stop - from)));
                        !written)
                        return written;
                }
            }
            next_ = stop;
            drop_front(next_ - waiting_at_);
        }
        return {};
    }
    // Forgets what waits beyond the file: the end came first.
    void forget_waiting() { waiting_.clear(); }

private:
    struct Pause {
        std::int64_t from, to;  // `to` is no_end while the pause lasts
    };
    // Forgets the waiting samples of the first `n` places.
    void drop_front(std::int64_t n) {
        if (n <= 0) return;
        const auto k = std::min<std::int64_t>(n, static_cast<std::int64_t>(waiting_.size()));
        waiting_.erase(waiting_.begin(), waiting_.begin() + static_cast<std::ptrdiff_t>(k));
        waiting_at_ += n;
    }

    std::optional<std::int64_t> origin_;
    std::int64_t next_ = 0;  // the place of the next sample the file gets
    std::int64_t waiting_at_ = 0;
    std::vector<std::int16_t> waiting_;  // placed, from `waiting_at_` on without a hole
    std::vector<Pause> pauses_;
};

class TrackWriter {
public:
    TrackWriter(TrackThreadArgs args, TrackWriterEnv env)
        : a_(std::move(args)), env_(std::move(env)), p_(env_.periods), name_(a_.spec.name) {
        a_.spec.opener.clock = env_.clock;
    }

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
        source_.emplace(std::move(*opened));
        const RecInstant now = now_();
        if (!a_.spec.required) report({});
        // A track that is not required and keeps its own time begins at its first open: its
        // devices may deliver nothing while nothing plays.
        own_origin_ = sample(now);
        if (!a_.spec.required && !a_.times) line_.set_origin(own_origin_);
        last_data_ = last_block_ = last_look_ = now;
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
    std::int64_t sample(RecInstant t) const { return sample_at(t, rate()); }
    bool stopped() const { return a_.stop->load(); }
    std::uint32_t rate() const { return a_.spec.rate; }

    // Runs turns until `stop` is seen (ok) or a write fails.
    Status loop() {
        for (;;) {
            // Read before the flags: a ring after this ends the turn's wait at once.
            rings_seen_ = a_.doorbell->rings();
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

    // Time spent paused never turns into silence: the places the recording paused in are
    // left out of the file. Answers whether a pause is open.
    bool observe_pause() {
        const bool paused_now = a_.paused->load();
        const RecInstant now = now_();
        if (paused_now && !pause_seen_) {
            pause_seen_ = now;
            line_.pause_from(sample(now));
        } else if (!paused_now && pause_seen_) {
            line_.resume_at(sample(now));
            silent_samples_.reset();
            pause_seen_.reset();
        }
        return paused_now;
    }

    Result<Turn> source_turn(bool paused_at_turn) {
        // A microphone's first block reports the start: it is looked for often.
        const nanoseconds wait = a_.spec.required && !started_reported_ ? p_.poll : p_.turn;
        auto got = env_.wait_for_block(source_->blocks, wait, *a_.doorbell, rings_seen_);
        const RecInstant now = now_();
        const bool paused_now = observe_pause();
        if (got.value) {
            take(std::move(*got.value), now, paused_now);
            while (auto more = source_->blocks.try_recv()) take(std::move(*more), now, paused_now);
        } else if (got.disconnected && !stopped()) {
            if (auto dropped = drop_source(Drop::loss, "de bron heeft de verbinding verbroken"); !dropped)
                return std::move(dropped).error();
            return Turn::upkeep;
        }
        note_lost(source_->placement.settle(sample(now), runs_), now);
        place_runs();
        // Once stopped, the end writes up to the instant the stop was asked. The turns are far
        // apart: what is due goes to the file at once, not only when the buffer is full.
        if (!stopped()) {
            if (auto written = write_until(sample(now)); !written) return std::move(written).error();
            if (auto handed = file_->hand_over(); !handed)
                return std::move(handed).error().context("WAV-sample schrijven");
        }
        close_loss_episode_if_quiet(now);
        if (got.value && paused_now) return stopped() ? Turn::end : Turn::next;

        if (stopped()) return Turn::end;
        last_look_ = now;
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

    // A block from the source: its place is worked out now, its samples written when due.
    void take(TimedBlock block, RecInstant now, bool paused_now) {
        // A microphone counts as back with its first block, not with the open before it.
        if (a_.spec.required && a_.weg->load() && a_.weg->exchange(false))
            log::warn(log::Target::audio, "spoor {} hersteld na {:.1f} s", name_,
                      to_seconds(elapsed_between(last_block_, now)));
        last_data_ = last_block_ = now;
        if (a_.spec.required && !paused_now) detect_silence(block.samples);
        note_lost(source_->placement.add(sample(block.at), std::move(block.samples), runs_), now);
        place_runs();
    }

    void place_runs() {
        for (const auto& run : runs_) {
            if (!line_.has_origin() && a_.spec.required) {
                // The recording begins with the microphone's first sample.
                line_.set_origin(a_.times ? a_.times->set_origin(run.at) : run.at);
            }
            line_.place(run);
        }
        runs_.clear();
        // A microphone reports the start once its first delivery has its place: the starter
        // reads where the recording begins once it is told.
        if (!started_reported_ && line_.has_origin()) report({});
    }

    // Writes what is due by `until`, once the track knows where it begins.
    Status write_until(std::int64_t until) {
        if (!line_.has_origin() && a_.times)
            if (const auto origin = a_.times->origin()) line_.set_origin(*origin);
        return line_.write_until(
            until, [this](std::span<const std::int16_t> s) { return write_samples(s); },
            [this](std::uint64_t n) { return write_silence(n); });
    }

    // A turn without a source: silence for the time it is missing, an open when it is due.
    // True when `stop` was seen.
    Result<bool> outage_step() {
        env_.clock->sleep_for(p_.poll);
        RecInstant now = now_();
        (void)observe_pause();
        if (stopped()) return true;
        last_look_ = now;
        if (auto filled = fill_to(sample(now)); !filled) return std::move(filled).error();
        if (now >= outage_->next_try) {
            const RecInstant began = now;
            auto opened = open_source(began);
            now = now_();
            if (opened) {
                resume_with(std::move(*opened), now);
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

    void resume_with(Source source, RecInstant now) {
        if (!a_.spec.required && a_.weg->exchange(false))
            log::warn(log::Target::audio, "spoor {} hersteld na {:.1f} s", name_,
                      to_seconds(elapsed_between(outage_->since, now)));
        else
            log::info(log::Target::audio, "spoor {}: bron opnieuw opgebouwd ({})", name_, outage_->reason);
        outage_.reset();
        source_.emplace(std::move(source));
        last_data_ = now;
        next_device_check_ = now + p_.device_check;
    }

    // A loss or a change: the source goes, what it still sent is kept, and the outage begins.
    Status drop_source(Drop kind, std::string reason) {
        const bool loss = kind == Drop::loss;
        if (auto released = release_source(); !released) return released;
        const RecInstant now = now_();
        if (auto written = write_until(sample(now)); !written) return written;
        close_loss_episode();

        if (kind == Drop::change) {
            log::info(log::Target::audio, "spoor {}: {}; de bron wordt opnieuw opgebouwd", name_, reason);
        } else {
            log::warn(log::Target::audio, "spoor {}: {}; Tolmare probeert de bron opnieuw", name_, reason);
            log_track_lost_once(reason);
        }
        outage_ = Outage{std::move(reason), now, loss ? now + first_backoff : now, first_backoff};
        a_.stil->store(false);
        silent_samples_.reset();
        return {};
    }

    // Stops the source and places what it still sent.
    Status release_source() {
        Source gone = std::move(*source_);
        source_.reset();
        // The streams stop; a mixer first hands over what its devices delivered.
        gone.handle = CaptureHandle();
        const RecInstant now = now_();
        while (auto block = gone.blocks.try_recv()) {
            last_data_ = last_block_ = now;
            note_lost(gone.placement.add(sample(block->at), std::move(block->samples), runs_), now);
        }
        gone.placement.flush(runs_);
        place_runs();
        return {};
    }

    // The stop: what the source still sent goes in, and the file ends at the stop.
    Status drain_at_end() {
        (void)observe_pause();
        const bool had_source = source_.has_value();
        const RecInstant seen = now_();
        // Where the stop was asked; without that instant, now when the bell rang (the stop woke
        // the writer), else halfway between the last look that did not see it and this one.
        const auto stopped_at = a_.times ? a_.times->stopped_at() : std::nullopt;
        const bool rung = a_.doorbell->rings() != rings_seen_;
        const RecInstant stop_instant = stopped_at && *stopped_at <= seen ? *stopped_at
                                        : rung ? seen
                                               : last_look_ + elapsed_between(last_look_, seen) / 2;
        const std::int64_t end = sample(stop_instant);
        if (source_) {
            await_tail(end, stop_instant);
            if (auto released = release_source(); !released) return released;
        }
        if (!line_.has_origin()) {
            const auto shared = a_.times ? a_.times->origin() : std::nullopt;
            line_.set_origin(shared ? *shared : own_origin_);
        }
        // Silence to the end, where a source still ran unless the file is within a tenth of a
        // second of it (the rest of its last block).
        if (!had_source || line_.live_between(line_.end(), end) > static_cast<std::int64_t>(rate() / 10))
            line_.silence_to(end);
        if (auto written = write_until(end); !written) return written;
        line_.forget_waiting();
        close_loss_episode();
        return {};
    }

    // The sound up to `end` that is still on its way: a device that delivers half a second at
    // a time has the last stretch before the stop in its next packet. Waited for at most `tail`
    // after the stop, and not at all when the source delivered nothing in the `tail` before
    // it (an idle device). A mixer sends what its devices delivered when it is stopped, so
    // there is nothing to wait for.
    void await_tail(std::int64_t end, RecInstant stop_instant) {
        if (!line_.has_origin() || pause_seen_ || source_->handle.has_mixer()) return;
        if (last_block_ + p_.tail < stop_instant) return;
        const RecInstant give_up = stop_instant + p_.tail;
        for (;;) {
            const RecInstant now = now_();
            const std::int64_t covered = std::max(line_.end(), source_->placement.end());
            if (line_.live_between(covered, end) <= static_cast<std::int64_t>(rate() / 10)) return;
            if (now >= give_up || source_->stream_error->load()) return;
            auto got = env_.wait_for_block(source_->blocks, std::min(p_.poll, give_up - now), *a_.doorbell,
                                           a_.doorbell->rings());
            const RecInstant after = now_();
            if (got.value) {
                take(std::move(*got.value), after, false);
                while (auto more = source_->blocks.try_recv()) take(std::move(*more), after, false);
            } else if (got.disconnected) {
                return;
            }
            note_lost(source_->placement.settle(sample(after), runs_), after);
            place_runs();
        }
    }

    Status fill_to(std::int64_t to) {
        line_.silence_to(to);
        return write_until(to);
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
        if (a_.verlies->load() && elapsed_between(last_loss_, now) >= p_.loss_window) a_.verlies->store(false);
        return {};
    }

    // Judged on the samples, not on when they came: a busy machine hands over a second of
    // sound late and at once, which is no silence.
    void detect_silence(const Block& block) {
        const bool only_zeros = std::all_of(block.begin(), block.end(), [](std::int16_t s) { return s == 0; });
        if (only_zeros) {
            // The zeros from the first all-zero block on.
            silent_samples_ = silent_samples_.value_or(0) + block.size();
            if (*silent_samples_ >= silence_samples() && !a_.stil->exchange(true))
                log::warn(log::Target::audio, "spoor {}: de microfoon levert alleen stilte (gedempt of geblokkeerd?)",
                          name_);
        } else {
            if (a_.stil->load() && a_.stil->exchange(false))
                log::info(log::Target::audio, "spoor {}: de microfoon levert weer geluid", name_);
            silent_samples_.reset();
        }
    }
    std::uint64_t silence_samples() const {
        return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(p_.silence).count()) *
               rate() / 1'000'000;
    }

    // A stretch the source skipped: counted into the current episode; the third within the
    // window raises `verlies`.
    void note_lost(std::uint64_t samples, RecInstant now) {
        if (samples == 0) return;
        if (episode_lost_ > 0 && elapsed_between(last_loss_, now) >= p_.loss_episode) close_loss_episode();
        episode_lost_ += samples;
        last_loss_ = now;
        recent_losses_.push_back(now);
        while (!recent_losses_.empty() && elapsed_between(recent_losses_.front(), now) >= p_.loss_window)
            recent_losses_.pop_front();
        if (recent_losses_.size() >= losses_for_verlies) a_.verlies->store(true);
    }
    void close_loss_episode_if_quiet(RecInstant now) {
        if (episode_lost_ > 0 && elapsed_between(last_loss_, now) >= p_.loss_episode) close_loss_episode();
    }
    void close_loss_episode() {
        if (episode_lost_ == 0) return;
        log::warn(log::Target::audio, "spoor {}: {:.1f} s geluid kwam niet aan en is door stilte vervangen", name_,
                  static_cast<double>(episode_lost_) / rate());
        episode_lost_ = 0;
    }

    void log_track_lost_once(const std::string& reason) {
        if (!a_.weggevallen->exchange(true))
            log::error(log::Target::audio, "spoor {} is weggevallen: {}", name_, reason);
    }

    // Opens the source; what it delivers cannot lie before `began`.
    Result<Source> open_source(std::optional<RecInstant> began = std::nullopt) {
        const RecInstant from = began ? *began : now_();
        auto [sender, receiver] = make_channel<TimedBlock>();
        auto stream_error = std::make_shared<std::atomic<bool>>(false);
        auto handle = a_.spec.opener.open(std::move(sender), stream_error);
        if (!handle) return std::move(handle).error();
        PlacementLimits limits = env_.placement;
        // A stream that counts its samples loses none by coming late (audio/placement.h).
        if (const auto kept = handle->kept_unread(); kept && !limits.kept)
            limits.kept = static_cast<std::int64_t>(kept->count() / 1000) * rate() / 1'000'000;
        // A microphone's first delivery after a hold-up comes as several blocks at once; a
        // mixer stamps its blocks itself.
        if (a_.spec.required && !handle->has_mixer() && limits.gather == 0) limits.gather = limits.late;
        return Source{std::move(*handle), std::move(receiver), std::move(stream_error),
                      Placement(sample(from), limits)};
    }

    void report(Status status) {
        if (started_reported_) return;
        started_reported_ = true;
        StartReport report = std::move(a_.report);
        a_.report = nullptr;
        if (report) report(std::move(status));
    }

    Status write_silence(std::uint64_t count) {
        if (count == 0) return {};
        return file_->append_silence(count).context("stilte schrijven");
    }

    Status write_samples(std::span<const std::int16_t> samples) {
        return file_->append_samples(samples).context("WAV-sample schrijven");
    }

    TrackThreadArgs a_;
    TrackWriterEnv env_;
    const TrackPeriods& p_;
    const std::string name_;

    std::unique_ptr<TrackFile> file_;
    std::optional<Source> source_;
    std::optional<Outage> outage_;
    TrackLine line_;
    std::vector<PlacedRun> runs_;
    std::int64_t own_origin_ = 0;  // the first open
    RecInstant last_data_;         // the last block, or the last open
    RecInstant last_block_;        // the last block (the first open before any)
    RecInstant last_look_;         // the last turn that found `stop` unset
    RecInstant next_device_check_;
    RecInstant last_header_update_;
    RecInstant last_sync_;
    std::optional<std::uint64_t> silent_samples_;  // zeros since the last sound
    std::optional<RecInstant> pause_seen_;
    bool started_reported_ = false;
    std::uint64_t episode_lost_ = 0;  // samples lost in the current episode
    RecInstant last_loss_;
    std::deque<RecInstant> recent_losses_;
    std::uint32_t rings_seen_ = 0;  // the doorbell's count at the start of the turn
};

}  // namespace

Receiver<TimedBlock>::Received wait_on_channel(Receiver<TimedBlock>& receiver, std::chrono::nanoseconds timeout,
                                               Doorbell& bell, std::uint32_t seen) {
    // Blocks do not end the wait: however a source packs its sound, the writer wakes once a turn.
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= end || bell.rings() != seen) break;
        bell.sleep(seen, end - now);
    }
    if (auto block = receiver.try_recv()) return {std::move(block), false};
    return {std::nullopt, receiver.senders_gone()};
}

TrackOutcome track_writer_loop(TrackThreadArgs args, TrackWriterEnv env) {
    return TrackWriter(std::move(args), std::move(env)).run();
}

}  // namespace tolmare::audio
