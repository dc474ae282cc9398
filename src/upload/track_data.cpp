/*
 * Supplies a track's plain bytes as chunks with digests, either from a vault reader that only
 * moves forward or from one block in memory. Opening reads chunk 0 at once; send_chunks then lets
 * a reader thread fill a ring of three buffers while the calling thread sends from it. State has
 * no lock of its own: the counters in send_chunks decide which side may touch a buffer. On
 * streamed data, whole works only before a chunk past the first has been read, and replace
 * switches the data to memory.
 */
#include "upload/track_data.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/crypto.h"
#include "upload/requests.h"
#include "vault/vault_identity.h"

namespace tolmare::upload {

std::vector<ByteRange> chunk_ranges(std::uint64_t length, std::uint64_t size) {
    // The single empty range keeps ranges[0] present, which reading the first chunk relies on.
    if (length == 0) return {ByteRange{0, 0}};
    std::vector<ByteRange> out;
    // Rounds up: length 20 and size 8 give 27 / 8 = 3, for the ranges 0–8, 8–16 and 16–20.
    out.reserve(static_cast<std::size_t>((length + size - 1) / size));
    for (std::uint64_t start = 0; start < length; start += size) out.push_back({start, std::min(start + size, length)});
    return out;
}

std::vector<std::uint64_t> missing_chunks(std::uint64_t n, std::span<const std::uint64_t> received) {
    // With n = 4 and received 2, 0, 2, 9 this ends as true, false, true, false, and the result is
    // 1, 3.
    std::vector<bool> held(static_cast<std::size_t>(n), false);
    for (const std::uint64_t i : received)
        if (i < n) held[static_cast<std::size_t>(i)] = true;
    std::vector<std::uint64_t> out;
    for (std::uint64_t i = 0; i < n; ++i)
        if (!held[static_cast<std::size_t>(i)]) out.push_back(i);
    return out;
}

struct TrackData::State {
    std::string file;
    std::uint64_t size = 0;
    std::vector<ByteRange> ranges;

    // Held whole.
    bool is_whole = false;
    std::vector<std::uint8_t> whole;

    // Streamed: the reader gives chunk `next` next; buffers[0] holds chunk 0 until it is reused.
    // One buffer for the chunk on its way, the others for those read ahead of it.
    static constexpr std::size_t buffer_count = 3;
    std::optional<vault::VaultFileReader> reader;
    std::uint64_t next = 0;
    // While true, chunk 0 can still be handed out although the reader has passed it.
    bool head_in_buffer = false;
    std::array<std::vector<std::uint8_t>, buffer_count> buffers;

    Error read_error(Error e) const {
        return std::move(e).context("spoor ontsleutelen: " + file).mark<UnreadableTrack>();
    }

    // Reads exactly out.size() bytes; once the last chunk is in, the file must end there.
    Status read_exact(std::span<std::uint8_t> out, bool last) {
        auto got = reader->read(out);
        if (!got) return read_error(std::move(got).error());
        if (got.value() != out.size())
            return read_error(Error("ontsleutelde data is korter dan het bestand aangeeft"));
        if (!last) return {};
        // An empty chunk means the end of the file. Without this extra read, a file longer than
        // its stated size would be sent cut short without notice.
        auto end = reader->read_chunk();
        if (!end) return read_error(std::move(end).error());
        if (!end.value().empty()) return read_error(Error("ontsleutelde data is langer dan het bestand aangeeft"));
        return {};
    }

    Status read_chunk_into(std::uint64_t k, std::vector<std::uint8_t>& buffer) {
        const ByteRange r = ranges[static_cast<std::size_t>(k)];
        buffer.resize(static_cast<std::size_t>(r.end - r.start));
        auto st = read_exact(buffer, k + 1 == ranges.size());
        // Moves on only after a full read, so next stays the index of the first chunk not yet read
        // successfully.
        if (st) next = k + 1;
        return st;
    }

    struct Prepared {
        // A view into whole or a buffer, not a copy: it holds until that buffer is refilled or the
        // data is replaced.
        std::span<const std::uint8_t> bytes;
        std::string digest;
    };

    // Chunk k into buffers[b] (when streamed), with its digest.
    Result<Prepared> prepare(std::uint64_t k, std::size_t b) {
        Prepared p;
        const ByteRange r = ranges[static_cast<std::size_t>(k)];
        if (is_whole) {
            p.bytes = std::span<const std::uint8_t>(whole).subspan(static_cast<std::size_t>(r.start),
                                                                  static_cast<std::size_t>(r.end - r.start));
        } else if (k == 0 && head_in_buffer) {
            // In ascending order chunk 0 can only come first, so b is 0 here as well and the
            // sender's slot count also covers this buffer.
            p.bytes = buffers[0];
        } else {
            // Slot 0 is about to be overwritten, and with it the only copy of chunk 0.
            if (b == 0) head_in_buffer = false;
            if (k < next) return read_error(Error("chunk " + std::to_string(k) + " is al voorbij"));
            // The reader cannot skip, so unwanted chunks are decrypted into the same buffer and
            // overwritten: with next 1 and k 4, chunks 1, 2 and 3 pass through before 4 stays.
            while (next < k)
                if (auto st = read_chunk_into(next, buffers[b]); !st) return std::move(st).error();
            if (auto st = read_chunk_into(k, buffers[b]); !st) return std::move(st).error();
            p.bytes = buffers[b];
        }
        auto digest = platform::crypto::sha256(
            std::string_view(reinterpret_cast<const char*>(p.bytes.data()), p.bytes.size()));
        // Not marked UnreadableTrack, since a digest that cannot be computed says nothing about
        // the file.
        if (!digest) return std::move(digest).error().context("SHA-256 van chunk " + std::to_string(k) + " berekenen");
        p.digest = hex_lower(digest.value());
        return p;
    }
};

TrackData::TrackData(std::unique_ptr<State> state) : state_(std::move(state)) {}
TrackData::TrackData(TrackData&&) noexcept = default;
TrackData& TrackData::operator=(TrackData&&) noexcept = default;
// The destructor and the moves are defined here because unique_ptr needs the complete State to
// delete it.
TrackData::~TrackData() = default;

Status check_track_file(const fs::path& folder, const std::string& file) {
    const auto unreadable = [](Error e) { return std::move(e).mark<UnreadableTrack>(); };
    std::error_code ec;
    const auto size = fs::file_size(folder / file, ec);
    if (ec) return unreadable(Error::from_code(ec).context("spoor ontbreekt in de vault: " + file));
    if (size == 0) return unreadable(Error("spoor " + file + " is leeg — niet te versturen"));
    // Asked for before the file is opened, so that a missing identity comes back without the mark
    // and is not taken for a damaged track.
    if (auto identity = vault::load_or_create_vault_identity(false); !identity)
        return std::move(identity).error().context("spoor ontsleutelen: " + file);
    auto reader = vault::open_vault_file(folder / file);
    if (!reader) return unreadable(std::move(reader).error().context("spoor ontsleutelen: " + file));
    // Every chunk authenticates, the last one as the last: damage anywhere shows here.
    for (;;) {
        auto chunk = reader.value().read_chunk();
        if (!chunk) return unreadable(std::move(chunk).error().context("spoor ontsleutelen: " + file));
        if (chunk.value().empty()) return {};
    }
}

Result<TrackData> TrackData::open(const fs::path& folder, const std::string& file) {
    auto s = std::make_unique<State>();
    s->file = file;
    // The keyring's failure is no fault of the file.
    if (auto identity = vault::load_or_create_vault_identity(false); !identity)
        return std::move(identity).error().context("spoor ontsleutelen: " + file);
    auto reader = vault::open_vault_file(folder / file);
    if (!reader) return s->read_error(std::move(reader).error());
    auto size = reader.value().plain_size();
    if (!size) return s->read_error(std::move(size).error());
    s->reader.emplace(std::move(reader).value());
    s->size = size.value();
    s->ranges = chunk_ranges(s->size, chunk_size);
    // Leaves next at 1 and gives head() its bytes; a track of one chunk is thereby read and
    // checked to its end.
    if (auto st = s->read_chunk_into(0, s->buffers[0]); !st) return std::move(st).error();
    s->head_in_buffer = true;
    return TrackData(std::move(s));
}

std::uint64_t TrackData::size() const { return state_->size; }

std::span<const std::uint8_t> TrackData::head() const {
    if (state_->is_whole)
        return std::span<const std::uint8_t>(state_->whole).first(
            static_cast<std::size_t>(std::min(state_->size, chunk_size)));
    return state_->buffers[0];
}

Result<std::span<const std::uint8_t>> TrackData::whole() {
    State& s = *state_;
    if (!s.is_whole) {
        // The rest can be appended in one read only while the reader stands right behind chunk 0
        // and that chunk is still held.
        if (!s.head_in_buffer || s.next != 1) return s.read_error(Error("het spoor is al deels verstuurd"));
        std::vector<std::uint8_t> all = std::move(s.buffers[0]);
        const std::size_t have = all.size();
        // Growing the vector keeps chunk 0 at its front. For a 20 MiB track, have is 8 MiB and the
        // read below fills the other 12 MiB.
        all.resize(static_cast<std::size_t>(s.size));
        if (s.ranges.size() > 1)
            if (auto st = s.read_exact(std::span(all).subspan(have), true); !st) return std::move(st).error();
        replace(std::move(all));
    }
    return std::span<const std::uint8_t>(s.whole);
}

void TrackData::replace(std::vector<std::uint8_t> bytes) {
    State& s = *state_;
    // Spans handed out earlier by head() or whole() no longer hold after this.
    s.whole = std::move(bytes);
    s.is_whole = true;
    s.size = s.whole.size();
    s.ranges = chunk_ranges(s.size, chunk_size);
    s.reader.reset();
    s.buffers = {};
    s.head_in_buffer = false;
}

Status TrackData::send_chunks(std::span<const std::uint64_t> wanted, const ChunkSender& send) {
    State& s = *state_;
    if (wanted.empty()) return {};
    // One reader thread keeps up to read_ahead chunks ready while the sender's request is on its
    // way, so that a reader that the machine holds up for a moment costs the upload nothing.
    // Chunk j lives in buffers[j % buffers.size()] until it has been sent.
    constexpr std::size_t slots = State::buffer_count;
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        std::array<std::optional<Result<State::Prepared>>, slots> ready;
        std::size_t prepared = 0;  // chunks read so far
        std::size_t sent = 0;      // chunks whose buffer is free again
        bool stop = false;
    } q;
    const auto read_all = [&] {
        for (std::size_t j = 0; j < wanted.size(); ++j) {
            {
                std::unique_lock lock(q.mutex);
                // With nothing sent, chunks 0, 1 and 2 may be read. Chunk 3 shares slot 0 with
                // chunk 0 and waits until sent is 1.
                q.changed.wait(lock, [&] { return q.stop || j < q.sent + slots; });
                if (q.stop) return;
            }
            // Runs without the lock, so the sender can take a ready chunk while this one is
            // decrypted and digested.
            auto p = s.prepare(wanted[j], j % slots);
            const bool ok = p.ok();
            {
                std::lock_guard lock(q.mutex);
                // The result and the count change under one lock, so a sender that sees prepared
                // above j also finds the slot filled.
                q.ready[j % slots].emplace(std::move(p));
                q.prepared = j + 1;
            }
            q.changed.notify_all();
            // The failed result already sits in its slot; the sender meets it after the chunks
            // before it.
            if (!ok) return;
        }
    };
    std::thread reader;
    try {
        reader = std::thread(read_all);
    } catch (const std::system_error&) {
        // No thread to be had: each chunk is read when its turn comes.
    }
    // Stops and joins the reader on every way out, an exception from send included. Declared after
    // q and reader, it is destroyed before them, so the thread never outlives what it uses and no
    // joinable std::thread is destroyed, which would end the process.
    struct Join {
        Shared& q;
        std::thread& t;
        ~Join() {
            {
                std::lock_guard lock(q.mutex);
                q.stop = true;
            }
            q.changed.notify_all();
            if (t.joinable()) t.join();
        }
    } join{q, reader};

    for (std::size_t j = 0; j < wanted.size(); ++j) {
        Result<State::Prepared> current = Error("");
        if (reader.joinable()) {
            std::unique_lock lock(q.mutex);
            // A failed read raises prepared too, so this wait ends in either case.
            q.changed.wait(lock, [&] { return q.prepared > j; });
            current = std::move(*q.ready[j % slots]);
            // Empties only the slot's result; the bytes stay in the buffer, which the reader
            // leaves alone until sent rises.
            q.ready[j % slots].reset();
        } else {
            current = s.prepare(wanted[j], j % slots);
        }
        if (!current) return std::move(current).error();
        const Status sent = send(wanted[j], current.value().bytes, current.value().digest);
        // Repeated attempts belong inside send: a streamed chunk past the first cannot be prepared
        // again once the reader has gone by it.
        if (!sent) return sent;
        {
            std::lock_guard lock(q.mutex);
            // Raised only after send has returned, since this frees the buffer; any earlier, the
            // reader could overwrite bytes still on their way.
            q.sent = j + 1;
        }
        q.changed.notify_all();
    }
    return {};
}

}  // namespace tolmare::upload
