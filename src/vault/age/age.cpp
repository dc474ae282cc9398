#include "vault/age/age.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include "common/text.h"
#include "platform/random.h"
#include "vault/age/base64.h"
#include "vault/age/bech32.h"

namespace tolmare::vault::age {

namespace crypto = platform::crypto;

namespace {

constexpr std::string_view version_line = "age-encryption.org/v1";
constexpr std::string_view armor_begin = "-----BEGIN AGE ENCRYPTED FILE-----";
constexpr std::string_view x25519_label = "age-encryption.org/v1/X25519";
constexpr std::string_view identity_hrp = "age-secret-key-";
constexpr std::string_view recipient_hrp = "age";
constexpr std::size_t file_key_size = 16;
constexpr std::size_t body_columns = 64;
// Far above any header of ours or the age tool's; keeps a hostile file from filling memory.
constexpr std::size_t max_header_size = 1024 * 1024;
// Sealed chunks handed to the sink at a time, and the decryptor's slots for chunks read
// ahead. Both are small on purpose: first touching fresh memory costs more than the extra calls.
constexpr std::size_t out_batch_chunks = 32;
constexpr std::size_t ahead_slots = 32;
// Threads that seal one batch together (the caller's thread is one of them), and that read
// and open chunks ahead of the decryptor's reader (besides it).
constexpr unsigned max_pool_threads = 4;
// Below this many chunks ahead, starting threads costs more than it saves.
constexpr std::uint64_t min_ahead_chunks = 4;

using FileKey = std::array<std::uint8_t, file_key_size>;

// Wipes a secret array at the end of the scope.
template <class A>
struct Wiped {
    A value{};
    ~Wiped() { crypto::wipe(value); }
};

// ---- key derivation ----

Result<Bytes32> hkdf32(std::span<const std::uint8_t> ikm, std::span<const std::uint8_t> salt, std::string_view info) {
    Bytes32 out{};
    if (auto st = crypto::hkdf_sha256(ikm, salt, info, out); !st) return std::move(st).error();
    return out;
}

Result<Bytes32> header_mac(const FileKey& file_key, std::string_view header) {
    auto key = hkdf32(file_key, {}, "header");
    if (!key) return std::move(key).error();
    auto mac = crypto::hmac_sha256(key.value(),
                                   std::span(reinterpret_cast<const std::uint8_t*>(header.data()), header.size()));
    crypto::wipe(key.value());
    return mac;
}

// The wrap key of an X25519 stanza: HKDF over the shared secret, salted with share || recipient.
Result<Bytes32> wrap_key(const Bytes32& shared, const Bytes32& share, const Bytes32& recipient) {
    std::array<std::uint8_t, 64> salt{};
    std::copy(share.begin(), share.end(), salt.begin());
    std::copy(recipient.begin(), recipient.end(), salt.begin() + 32);
    return hkdf32(shared, salt, x25519_label);
}

std::array<std::uint8_t, crypto::aead_nonce_size> chunk_nonce(std::uint64_t counter, bool last) {
    std::array<std::uint8_t, crypto::aead_nonce_size> nonce{};
    for (int i = 0; i < 8; ++i) nonce[10 - i] = static_cast<std::uint8_t>(counter >> (8 * i));
    nonce[11] = last ? 1 : 0;
    return nonce;
}

bool is_arg_char(char c) { return c >= 33 && c <= 126; }

std::vector<std::string> split_args(std::string_view s) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t sp = s.find(' ', start);
        out.emplace_back(s.substr(start, sp == std::string_view::npos ? std::string_view::npos : sp - start));
        if (sp == std::string_view::npos) return out;
        start = sp + 1;
    }
}

Error header_error(std::string text) { return Error(std::move(text)); }

}  // namespace

// ---- public helpers ----

void wipe(std::string& s) {
    if (!s.empty()) crypto::wipe(s.data(), s.size());
    s.clear();
}

// ---- identity and recipient ----

Result<Identity> Identity::generate() {
    Identity id;
    if (auto st = platform::fill_random(id.secret_); !st) return std::move(st).error();
    return id;
}

Result<Identity> Identity::parse(std::string_view text) {
    auto decoded = bech32_decode(text);
    if (!decoded) return std::move(decoded).error();
    auto& [hrp, bytes] = decoded.value();
    const bool ok = hrp == identity_hrp && bytes.size() == 32;
    Identity id;
    if (ok) std::copy(bytes.begin(), bytes.end(), id.secret_.begin());
    crypto::wipe(bytes.data(), bytes.size());
    if (hrp != identity_hrp) return Error("geen age-X25519-identiteit (verkeerd voorvoegsel)");
    if (!ok) return Error("age-X25519-identiteit heeft niet 32 bytes");
    return id;
}

std::string Identity::text() const {
    std::string s = bech32_encode(identity_hrp, secret_);
    text::make_ascii_upper(s);
    return s;
}

Result<Bytes32> Identity::recipient() const { return crypto::x25519_public(secret_); }

std::string recipient_text(const Bytes32& recipient) { return bech32_encode(recipient_hrp, recipient); }

Result<Bytes32> parse_recipient(std::string_view text) {
    auto decoded = bech32_decode(text);
    if (!decoded) return std::move(decoded).error();
    const auto& [hrp, bytes] = decoded.value();
    if (hrp != recipient_hrp || bytes.size() != 32) return Error("geen age-X25519-ontvanger");
    Bytes32 out{};
    std::copy(bytes.begin(), bytes.end(), out.begin());
    return out;
}

// ---- encryption ----

// Runs whole chunks through ChaCha20-Poly1305 on a few threads, each with its own cipher
// context under the payload key. The caller's thread takes part and waits only for chunks
// taken, never for a worker that has not woken yet: on a busy machine that can take
// milliseconds, and the caller then does the batch alone.
class ChunkPool {
public:
    // Seals chunk i of a batch with the given context; false when it fails.
    using Job = std::function<bool(crypto::Aead&, std::size_t i)>;

    static std::unique_ptr<ChunkPool> create(const Bytes32& key) {
        const unsigned threads = std::min(std::max(1u, std::thread::hardware_concurrency()), max_pool_threads);
        auto pool = std::unique_ptr<ChunkPool>(new ChunkPool());
        for (unsigned i = 0; i < threads; ++i) {
            auto aead = crypto::Aead::create(key);
            if (!aead) return nullptr;
            pool->aeads_.push_back(std::move(aead).value());
        }
        for (unsigned i = 1; i < threads; ++i) pool->workers_.emplace_back([p = pool.get(), i] { p->work(i); });
        return pool;
    }

    ~ChunkPool() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        start_.notify_all();
        for (auto& t : workers_) t.join();
    }

    // Runs `job` for the chunks 0 to count - 1; answers the first one that failed, or count.
    std::size_t run(std::size_t count, const Job& job) {
        std::unique_lock lock(mutex_);
        job_ = &job;
        count_ = count;
        next_ = 0;
        done_ = 0;
        first_failed_ = count;
        ++generation_;
        lock.unlock();
        start_.notify_all();
        lock.lock();
        take(0, generation_, lock);
        finished_.wait(lock, [&] { return done_ == count_; });
        job_ = nullptr;
        return first_failed_;
    }

private:
    ChunkPool() = default;

    // Takes chunks of batch `generation` while there are any; called and left with the lock held.
    void take(std::size_t worker, std::uint64_t generation, std::unique_lock<std::mutex>& lock) {
        while (generation_ == generation && next_ < count_) {
            const std::size_t i = next_++;
            const Job& job = *job_;
            lock.unlock();
            const bool ok = job(aeads_[worker], i);
            lock.lock();
            if (!ok) first_failed_ = std::min(first_failed_, i);
            if (++done_ == count_) finished_.notify_one();
        }
    }

    void work(std::size_t worker) {
        std::uint64_t seen = 0;
        std::unique_lock lock(mutex_);
        for (;;) {
            start_.wait(lock, [&] { return stop_ || generation_ != seen; });
            if (stop_) return;
            seen = generation_;
            take(worker, seen, lock);
        }
    }

    std::vector<crypto::Aead> aeads_;
    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable start_, finished_;
    // The batch in hand, all under the mutex.
    std::uint64_t generation_ = 0;
    bool stop_ = false;
    const Job* job_ = nullptr;
    std::size_t count_ = 0;
    std::size_t next_ = 0;
    std::size_t done_ = 0;
    std::size_t first_failed_ = 0;
};

// Calls the sink for one batch at a time on a thread of its own, so that writing a batch and
// sealing the next overlap. The first error stays: every later wait() answers it.
class SinkThread {
public:
    explicit SinkThread(Sink& sink) : sink_(sink), thread_([this] { loop(); }) {}

    ~SinkThread() {
        {
            std::unique_lock lock(mutex_);
            idle_.wait(lock, [&] { return !busy_; });
            stop_ = true;
        }
        start_.notify_one();
        thread_.join();
    }

    // Waits until the batch handed over last is written.
    Status wait() {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [&] { return !busy_; });
        return status_;
    }

    // Hands over `bytes`, which stay untouched until wait() answers. Only after wait().
    void post(std::span<const std::uint8_t> bytes) {
        {
            std::lock_guard lock(mutex_);
            bytes_ = bytes;
            busy_ = true;
        }
        start_.notify_one();
    }

private:
    void loop() {
        std::unique_lock lock(mutex_);
        for (;;) {
            start_.wait(lock, [&] { return stop_ || busy_; });
            if (!busy_) return;
            const auto bytes = bytes_;
            const bool failed = !status_.ok();
            lock.unlock();
            Status st = failed ? Status{} : sink_(bytes);
            lock.lock();
            if (!st && status_.ok()) status_ = std::move(st);
            busy_ = false;
            idle_.notify_all();
        }
    }

    Sink& sink_;
    std::mutex mutex_;
    std::condition_variable start_, idle_;
    std::span<const std::uint8_t> bytes_;
    bool busy_ = false;
    bool stop_ = false;
    Status status_;
    std::thread thread_;  // last: starts once the rest is set
};

Encryptor::Encryptor(Sink sink, crypto::Aead aead, const Bytes32& payload_key)
    : sink_(std::make_unique<Sink>(std::move(sink))), aead_(std::move(aead)), payload_key_(payload_key) {
    pending_.reserve(chunk_size);
}

Encryptor::Encryptor(Encryptor&&) noexcept = default;
Encryptor& Encryptor::operator=(Encryptor&&) noexcept = default;

Encryptor::~Encryptor() {
    writer_.reset();
    crypto::wipe(payload_key_);
    if (!pending_.empty()) crypto::wipe(pending_.data(), pending_.size());
}

Result<Encryptor> Encryptor::begin(const Bytes32& recipient, Sink sink) {
    Wiped<FileKey> file_key;
    Wiped<Bytes32> ephemeral;
    if (auto st = platform::fill_random(file_key.value); !st) return std::move(st).error();
    if (auto st = platform::fill_random(ephemeral.value); !st) return std::move(st).error();

    auto share = crypto::x25519_public(ephemeral.value);
    if (!share) return std::move(share).error();
    auto shared = crypto::x25519(ephemeral.value, recipient);
    if (!shared) return std::move(shared).error();
    auto key = wrap_key(shared.value(), share.value(), recipient);
    crypto::wipe(shared.value());
    if (!key) return std::move(key).error();
    auto wrap = crypto::Aead::create(key.value());
    crypto::wipe(key.value());
    if (!wrap) return std::move(wrap).error();
    std::array<std::uint8_t, file_key_size + crypto::aead_tag_size> wrapped{};
    const std::array<std::uint8_t, crypto::aead_nonce_size> zero_nonce{};
    if (auto st = wrap.value().seal(zero_nonce, file_key.value, wrapped.data()); !st) return std::move(st).error();

    // The wrapped key is 32 bytes: 43 characters, a single (final) body line.
    std::string header;
    header += version_line;
    header += "\n-> X25519 ";
    header += base64_encode(share.value());
    header += '\n';
    header += base64_encode(wrapped);
    header += "\n---";
    auto mac = header_mac(file_key.value, header);
    if (!mac) return std::move(mac).error();
    header += ' ';
    header += base64_encode(mac.value());
    header += '\n';

    std::array<std::uint8_t, payload_nonce_size> nonce{};
    if (auto st = platform::fill_random(nonce); !st) return std::move(st).error();
    Wiped<Bytes32> payload_key;
    {
        auto k = hkdf32(file_key.value, nonce, "payload");
        if (!k) return std::move(k).error();
        payload_key.value = k.value();
        crypto::wipe(k.value());
    }
    auto aead = crypto::Aead::create(payload_key.value);
    if (!aead) return std::move(aead).error();

    std::vector<std::uint8_t> start(header.begin(), header.end());
    start.insert(start.end(), nonce.begin(), nonce.end());
    if (auto st = sink(start); !st) return std::move(st).error();
    return Encryptor(std::move(sink), std::move(aead).value(), payload_key.value);
}

Status Encryptor::flush_out(bool background) {
    if (out_len_ == 0) return {};
    if (writer_)
        if (auto st = writer_->wait(); !st) return st;
    if (!background) {
        auto st = (*sink_)(std::span(out_.data(), out_len_));
        out_len_ = 0;
        return st;
    }
    if (!writer_) writer_ = std::make_unique<SinkThread>(*sink_);
    std::swap(out_, spare_);
    if (out_.size() < spare_.size()) out_.resize(spare_.size());
    writer_->post(std::span(spare_.data(), out_len_));
    out_len_ = 0;
    return {};
}

void Encryptor::make_room(std::size_t bytes) {
    constexpr std::size_t full = out_batch_chunks * sealed_chunk_size;
    if (out_len_ + bytes <= out_.size() || out_.size() >= full) return;
    out_.resize(std::min(full, std::max(out_len_ + bytes, 2 * out_.size())));
}

Status Encryptor::seal(std::span<const std::uint8_t> plain, bool last) {
    make_room(plain.size() + crypto::aead_tag_size);
    if (out_len_ + plain.size() + crypto::aead_tag_size > out_.size())
        if (auto st = flush_out(true); !st) return st;
    if (auto st = aead_.seal(chunk_nonce(counter_, last), plain, out_.data() + out_len_); !st) return st;
    out_len_ += plain.size() + crypto::aead_tag_size;
    ++counter_;
    return {};
}

Status Encryptor::seal_full_chunks(std::span<const std::uint8_t> plain) {
    while (!plain.empty()) {
        make_room(plain.size() / chunk_size * sealed_chunk_size);
        if (out_len_ + sealed_chunk_size > out_.size())
            if (auto st = flush_out(true); !st) return st;
        const std::size_t room = (out_.size() - out_len_) / sealed_chunk_size;
        const std::size_t count = std::min(room, plain.size() / chunk_size);
        if (count == 1) {
            if (auto st = seal(plain.first(chunk_size), false); !st) return st;
        } else {
            if (!pool_) pool_ = ChunkPool::create(payload_key_);
            if (!pool_) return Error("ChaCha20-Poly1305-sleutel zetten mislukt");
            const std::uint64_t first = counter_;
            std::uint8_t* out = out_.data() + out_len_;
            const auto sealed = pool_->run(count, [&](crypto::Aead& aead, std::size_t i) {
                return aead.seal(chunk_nonce(first + i, false), plain.subspan(i * chunk_size, chunk_size),
                                 out + i * sealed_chunk_size)
                    .ok();
            });
            if (sealed != count) return Error("ChaCha20-Poly1305-versleuteling mislukt");
            counter_ += count;
            out_len_ += count * sealed_chunk_size;
        }
        plain = plain.subspan(count * chunk_size);
    }
    return {};
}

Status Encryptor::write(std::span<const std::uint8_t> data) {
    // A full chunk is sealed only once a byte after it is known: the last chunk carries a flag.
    if (!pending_.empty()) {
        const std::size_t take = std::min(chunk_size - pending_.size(), data.size());
        pending_.insert(pending_.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(take));
        data = data.subspan(take);
        if (data.empty()) return {};
        if (auto st = seal(pending_, false); !st) return st;
        crypto::wipe(pending_.data(), pending_.size());
        pending_.clear();
    }
    // Every whole chunk but one that may turn out to be the last.
    const std::size_t whole = data.empty() ? 0 : (data.size() - 1) / chunk_size;
    if (auto st = seal_full_chunks(data.first(whole * chunk_size)); !st) return st;
    data = data.subspan(whole * chunk_size);
    pending_.assign(data.begin(), data.end());
    return {};
}

Status Encryptor::write_file(int fd) {
    if (counter_ != 0 || !pending_.empty() || out_len_ != 0) return Error("er is al geschreven");
    struct stat info {};
    if (::fstat(fd, &info) != 0) return std::move(Error::from_errno(errno).mark<SourceFailed>());
    const auto size = static_cast<std::uint64_t>(info.st_size);
    // Reads `out` whole at `offset`; a file that ends early has changed while it was read.
    auto read_at = [fd](std::span<std::uint8_t> out, std::uint64_t offset) -> Status {
        while (!out.empty()) {
            const ssize_t n = ::pread(fd, out.data(), out.size(), static_cast<off_t>(offset));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return std::move(Error::from_errno(errno).mark<SourceFailed>());
            if (n == 0) return std::move(Error("het bestand werd korter tijdens het lezen").mark<SourceFailed>());
            out = out.subspan(static_cast<std::size_t>(n));
            offset += static_cast<std::uint64_t>(n);
        }
        return {};
    };
    // Every chunk but the last is read by the thread that seals it, in place in a ring of
    // slots (the batch buffer). Whoever completes the chunk next in line also hands the run of
    // finished slots to the sink, so no thread sleeps between batches and the sink is called
    // in order, by one thread at a time.
    const std::uint64_t chunks = size == 0 ? 0 : (size + chunk_size - 1) / chunk_size;
    const std::uint64_t full = chunks == 0 ? 0 : chunks - 1;
    if (full > 0) {
        if (!pool_) pool_ = ChunkPool::create(payload_key_);
        if (!pool_) return Error("ChaCha20-Poly1305-sleutel zetten mislukt");
        make_room(out_batch_chunks * sealed_chunk_size);
        const std::size_t slots = out_.size() / sealed_chunk_size;
        std::vector<char> done(slots, 0);
        std::mutex mutex;
        std::condition_variable freed;
        std::uint64_t next_claim = 0, next_write = 0;
        bool writing = false;
        std::size_t waiting = 0;  // threads whose slot is not free yet
        std::optional<Error> failed;
        const std::uint64_t first = counter_;
        auto slot = [&](std::uint64_t k) { return out_.data() + static_cast<std::size_t>(k % slots) * sealed_chunk_size; };
        auto fail = [&](Error e) {
            if (!failed) failed = std::move(e);
            freed.notify_all();
        };
        (void)pool_->run(max_pool_threads, [&](crypto::Aead& aead, std::size_t) {
            std::unique_lock lock(mutex);
            while (!failed && next_claim < full) {
                const std::uint64_t k = next_claim++;
                if (k >= next_write + slots) {
                    ++waiting;
                    freed.wait(lock, [&] { return failed || k < next_write + slots; });
                    --waiting;
                }
                if (failed) break;
                lock.unlock();
                std::uint8_t* at = slot(k);
                Status st = read_at(std::span(at, chunk_size), k * chunk_size);
                if (st) st = aead.seal(chunk_nonce(first + k, false), std::span<const std::uint8_t>(at, chunk_size), at);
                lock.lock();
                if (!st) {
                    fail(std::move(st).error());
                    break;
                }
                done[static_cast<std::size_t>(k % slots)] = 1;
                while (!writing && !failed && next_write < full && done[static_cast<std::size_t>(next_write % slots)]) {
                    // The run of finished slots from the next one in line, up to the ring's end.
                    const std::uint64_t start = next_write;
                    std::uint64_t end = start + 1;
                    while (end < full && end % slots != 0 && done[static_cast<std::size_t>(end % slots)]) ++end;
                    writing = true;
                    lock.unlock();
                    Status written = (*sink_)(std::span<const std::uint8_t>(slot(start), (end - start) * sealed_chunk_size));
                    lock.lock();
                    writing = false;
                    if (!written) {
                        fail(std::move(written).error());
                        break;
                    }
                    for (std::uint64_t j = start; j < end; ++j) done[static_cast<std::size_t>(j % slots)] = 0;
                    next_write = end;
                    if (waiting > 0) freed.notify_all();
                }
            }
            return true;
        });
        if (failed) return *failed;
        counter_ += full;
    }
    if (chunks > 0) {
        pending_.resize(static_cast<std::size_t>(size - (chunks - 1) * chunk_size));
        if (auto got = read_at(pending_, (chunks - 1) * chunk_size); !got) return got;
    }
    std::uint8_t more = 0;
    const ssize_t n = ::pread(fd, &more, 1, static_cast<off_t>(size));
    if (n < 0) return std::move(Error::from_errno(errno).mark<SourceFailed>());
    if (n > 0) return std::move(Error("het bestand werd langer tijdens het lezen").mark<SourceFailed>());
    return {};
}

Status Encryptor::finish() {
    // An empty payload still has one (empty, last) chunk.
    auto st = seal(pending_, true);
    if (!pending_.empty()) crypto::wipe(pending_.data(), pending_.size());
    pending_.clear();
    if (!st) return st;
    if (auto flushed = flush_out(false); !flushed) return flushed;
    // A small stream never started the thread; a large one has nothing in it any more.
    if (writer_) return writer_->wait();
    return {};
}

// ---- decryption ----

std::optional<std::uint64_t> plain_size_of(std::uint64_t sealed_bytes) {
    constexpr std::uint64_t tag = platform::crypto::aead_tag_size;
    if (sealed_bytes == 0) return std::nullopt;
    const std::uint64_t chunks = (sealed_bytes + sealed_chunk_size - 1) / sealed_chunk_size;
    const std::uint64_t last = sealed_bytes - (chunks - 1) * sealed_chunk_size;
    // Only a file without content ends in an empty chunk.
    if (last < tag || (last == tag && chunks > 1)) return std::nullopt;
    return sealed_bytes - chunks * tag;
}

// Reads and opens chunks 0 to count - 1 of a payload, each as one that is not the last, in a
// ring of slots: a few threads of its own take the chunks in order, each reading its chunk
// into its slot and opening it there, while the reader uses the chunks before. The reader
// takes chunk k when no thread has yet: it never waits for a thread that has not woken, which
// on a busy machine can take milliseconds. A chunk that does not read whole or does not open
// is only marked; the threads take none after it.
class OpenAhead {
public:
    // None when no cipher context or no thread can be had: the reader then reads one by one.
    static std::unique_ptr<OpenAhead> create(const Bytes32& key, ReadAt read_at, std::uint64_t first_offset,
                                             std::uint64_t count) {
        auto ahead = std::unique_ptr<OpenAhead>(new OpenAhead(std::move(read_at), first_offset, count));
        const unsigned threads = std::min(std::max(1u, std::thread::hardware_concurrency()), max_pool_threads);
        for (unsigned i = 0; i < threads; ++i) {
            auto aead = crypto::Aead::create(key);
            if (!aead) return nullptr;
            ahead->aeads_.push_back(std::move(aead).value());
        }
        try {
            for (unsigned i = 0; i < threads; ++i) ahead->threads_.emplace_back([p = ahead.get(), i] { p->work(i); });
        } catch (const std::system_error&) {
            if (ahead->threads_.empty()) return nullptr;  // the destructor stops those that started
        }
        return ahead;
    }

    ~OpenAhead() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        room_.notify_all();
        for (auto& t : threads_) t.join();
        crypto::wipe(slots_.get(), ahead_slots * sealed_chunk_size);
    }

    // The plain bytes of chunk k, valid until the next call; none when it did not read whole
    // or open. Called for k = 0, 1, … in turn; the call for k frees the slot of chunk k - 1.
    // `own` is the reader's context, for a chunk it opens itself.
    std::optional<std::span<const std::uint8_t>> take(std::uint64_t k, crypto::Aead& own) {
        std::unique_lock lock(mutex_);
        taken_ = k;
        if (waiting_ > 0) room_.notify_one();
        // Rather than sleep until a thread is done with chunk k, the reader takes the next
        // chunk nobody has yet (k itself when the threads are not that far).
        while (k >= next_claim_ || state_[k % ahead_slots] == busy) {
            if (k >= next_claim_ || may_claim()) {
                const std::uint64_t j = claim();
                lock.unlock();
                const bool ok = fetch(own, j);
                lock.lock();
                done(j, ok);
            } else {
                awaited_ = k;
                ready_.wait(lock, [&] { return state_[k % ahead_slots] != busy; });
                awaited_ = none;
            }
        }
        if (state_[k % ahead_slots] != good) return std::nullopt;
        return std::span<const std::uint8_t>(slot(k), chunk_size);
    }

private:
    enum State : std::uint8_t { busy, good, bad };
    static constexpr std::uint64_t none = ~std::uint64_t{0};

    OpenAhead(ReadAt read_at, std::uint64_t first_offset, std::uint64_t count)
        : read_at_(std::move(read_at)),
          first_offset_(first_offset),
          count_(count),
          slots_(new std::uint8_t[ahead_slots * sealed_chunk_size]) {}

    std::uint8_t* slot(std::uint64_t k) const {
        return slots_.get() + static_cast<std::size_t>(k % ahead_slots) * sealed_chunk_size;
    }

    // Reads chunk k whole into its slot and opens it there; false when either fails.
    bool fetch(crypto::Aead& aead, std::uint64_t k) {
        std::uint8_t* at = slot(k);
        std::span<std::uint8_t> rest(at, sealed_chunk_size);
        std::uint64_t offset = first_offset_ + k * sealed_chunk_size;
        while (!rest.empty()) {
            auto got = read_at_(rest, offset);
            if (!got || got.value() == 0) return false;
            rest = rest.subspan(got.value());
            offset += got.value();
        }
        return aead.open(chunk_nonce(k, false), std::span<const std::uint8_t>(at, sealed_chunk_size), at);
    }

    // With the lock held, as are the two below. The slot of chunk next_claim_ is free once
    // the reader has taken the chunk ahead_slots before it.
    bool may_claim() const {
        return !stop_ && next_claim_ < count_ && failed_ == none && next_claim_ < taken_ + ahead_slots;
    }
    std::uint64_t claim() {
        const std::uint64_t k = next_claim_++;
        state_[k % ahead_slots] = busy;
        return k;
    }
    void done(std::uint64_t k, bool ok) {
        state_[k % ahead_slots] = ok ? good : bad;
        if (!ok) failed_ = std::min(failed_, k);
        if (awaited_ == k) ready_.notify_one();
    }

    void work(std::size_t worker) {
        std::unique_lock lock(mutex_);
        while (!stop_ && next_claim_ < count_ && failed_ == none) {
            if (!may_claim()) {
                ++waiting_;
                room_.wait(lock);
                --waiting_;
                continue;
            }
            const std::uint64_t k = claim();
            lock.unlock();
            const bool ok = fetch(aeads_[worker], k);
            lock.lock();
            done(k, ok);
        }
    }

    const ReadAt read_at_;
    const std::uint64_t first_offset_;
    const std::uint64_t count_;
    const std::unique_ptr<std::uint8_t[]> slots_;  // ahead_slots sealed chunks; each opens in place
    std::vector<crypto::Aead> aeads_;              // one per thread
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable room_, ready_;
    // All under the mutex.
    std::array<State, ahead_slots> state_{};
    std::uint64_t next_claim_ = 0;  // chunks before it are taken by a thread or the reader
    std::uint64_t taken_ = 0;       // the chunk the reader holds; the slots before it are free
    std::uint64_t failed_ = none;   // the first chunk that failed
    std::uint64_t awaited_ = none;  // the chunk the reader waits for
    std::size_t waiting_ = 0;       // threads waiting for a free slot
    bool stop_ = false;
};

Decryptor::Decryptor(ReadAt read_at, std::uint64_t size) : read_at_(std::move(read_at)), size_(size) {
    in_.resize(2 * sealed_chunk_size);
}

Decryptor::Decryptor(Decryptor&&) noexcept = default;
Decryptor& Decryptor::operator=(Decryptor&&) noexcept = default;

Decryptor::~Decryptor() {
    ahead_.reset();
    crypto::wipe(file_key_);
    if (!plain_.empty()) crypto::wipe(plain_.data(), plain_.size());
}

Status Decryptor::fill(std::size_t wanted) {
    while (available() < wanted && !source_done_) {
        if (in_pos_ > 0 && in_len_ + 1 > in_.size() / 2) {
            std::memmove(in_.data(), in_.data() + in_pos_, available());
            in_len_ -= in_pos_;
            in_pos_ = 0;
        }
        if (in_len_ == in_.size()) in_.resize(in_.size() * 2);
        auto got = read_at_(std::span(in_.data() + in_len_, in_.size() - in_len_), taken_);
        if (!got) return std::move(got).error();
        if (got.value() == 0) {
            source_done_ = true;
        } else {
            in_len_ += got.value();
            taken_ += got.value();
        }
    }
    return {};
}
Result<std::string> Decryptor::read_line() {
    std::size_t scanned = 0;
    for (;;) {
        const auto* begin = in_.data() + in_pos_;
        const auto* nl = static_cast<const std::uint8_t*>(std::memchr(begin + scanned, '\n', available() - scanned));
        if (nl) {
            std::string line(reinterpret_cast<const char*>(begin), static_cast<std::size_t>(nl - begin));
            in_pos_ += line.size() + 1;
            return line;
        }
        scanned = available();
        if (mac_input_.size() + scanned > max_header_size) return header_error("kop is te groot");
        if (source_done_) return header_error("kop is onvolledig");
        if (auto st = fill(available() + 1); !st) return std::move(st).error();
    }
}

Result<Decryptor> Decryptor::open(ReadAt read_at, std::uint64_t size) {
    Decryptor d(std::move(read_at), size);
    if (auto st = d.fill(armor_begin.size()); !st) return std::move(st).error();  // longer than the version line
    const std::string_view head(reinterpret_cast<const char*>(d.in_.data()), d.available());
    if (head.starts_with(armor_begin)) return header_error("bestand is ASCII-armoured; alleen de binaire vorm wordt gelezen");

    if (!head.starts_with(std::string(version_line) + '\n')) return header_error("geen age-bestand van versie 1");
    d.in_pos_ += version_line.size() + 1;
    d.mac_input_ = std::string(version_line) + '\n';

    for (;;) {
        auto line = d.read_line();
        if (!line) return std::move(line).error();
        const std::string& l = line.value();
        if (l.starts_with("---")) {
            if (l.size() < 4 || l[3] != ' ') return header_error("ongeldige MAC-regel in de kop");
            auto mac = base64_decode(std::string_view(l).substr(4));
            if (!mac || mac->size() != d.mac_.size()) return header_error("ongeldige MAC-regel in de kop");
            std::copy(mac->begin(), mac->end(), d.mac_.begin());
            d.mac_input_ += "---";
            break;
        }
        if (!l.starts_with("-> ")) return header_error("ongeldige regel in de kop");
        Stanza stanza;
        stanza.args = split_args(std::string_view(l).substr(3));
        for (const auto& arg : stanza.args)
            if (arg.empty() || !std::all_of(arg.begin(), arg.end(), is_arg_char))
                return header_error("ongeldige stanza-regel in de kop");
        d.mac_input_ += l + '\n';
        std::string body;
        for (;;) {
            auto body_line = d.read_line();
            if (!body_line) return std::move(body_line).error();
            const std::string& b = body_line.value();
            if (b.size() > body_columns) return header_error("te lange regel in een stanza");
            d.mac_input_ += b + '\n';
            body += b;
            if (b.size() < body_columns) break;
        }
        auto decoded = base64_decode(body);
        if (!decoded) return header_error("stanza-inhoud is geen canonieke base64");
        stanza.body = std::move(*decoded);
        d.stanzas_.push_back(std::move(stanza));
    }
    if (d.stanzas_.empty()) return header_error("kop heeft geen ontvangers");

    std::size_t scrypt = 0;
    for (const auto& s : d.stanzas_) {
        if (s.args[0] == "scrypt") ++scrypt;
        if (s.args[0] != "X25519") continue;
        if (s.args.size() != 2) return header_error("ongeldige X25519-stanza");
        auto share = base64_decode(s.args[1]);
        if (!share || share->size() != 32 || s.body.size() != file_key_size + crypto::aead_tag_size)
            return header_error("ongeldige X25519-stanza");
    }
    // A passphrase stanza must stand alone: it says the file has no other recipient.
    if (scrypt > 0 && d.stanzas_.size() > 1) return header_error("scrypt-stanza naast andere ontvangers");
    d.header_size_ = d.taken_ - d.available();
    return d;
}

bool Decryptor::passphrase_protected() const {
    return stanzas_.size() == 1 && stanzas_[0].args[0] == "scrypt";
}

Status Decryptor::unlock(const Identity& identity) {
    auto own = identity.recipient();
    if (!own) return std::move(own).error();
    Wiped<FileKey> file_key;
    bool found = false;
    for (const auto& s : stanzas_) {
        if (s.args[0] != "X25519") continue;
        const auto share_bytes = base64_decode(s.args[1]).value();
        Bytes32 share{};
        std::copy(share_bytes.begin(), share_bytes.end(), share.begin());
        // A share that gives the all-zero secret cannot be for us; the next stanza may be.
        auto shared = crypto::x25519(identity.secret(), share);
        if (!shared) continue;
        auto key = wrap_key(shared.value(), share, own.value());
        crypto::wipe(shared.value());
        if (!key) return std::move(key).error();
        auto wrap = crypto::Aead::create(key.value());
        crypto::wipe(key.value());
        if (!wrap) return std::move(wrap).error();
        const std::array<std::uint8_t, crypto::aead_nonce_size> zero_nonce{};
        if (wrap.value().open(zero_nonce, s.body, file_key.value.data())) {
            found = true;
            break;
        }
    }
    if (!found) return Error("geen ontvanger in de kop past bij deze sleutel");

    auto mac = header_mac(file_key.value, mac_input_);
    if (!mac) return std::move(mac).error();
    if (!crypto::equal_constant_time(mac.value(), mac_)) return Error("de MAC van de kop klopt niet");

    std::copy(file_key.value.begin(), file_key.value.end(), file_key_.begin());
    unlocked_ = true;
    return {};
}

// The payload key comes from the file key and the nonce that opens the payload.
Status Decryptor::start_payload() {
    if (auto st = fill(payload_nonce_size); !st) return st;
    if (available() < payload_nonce_size) return Error("de nonce van de inhoud ontbreekt");
    Wiped<Bytes32> payload_key;
    {
        auto key = hkdf32(file_key_, std::span(in_.data() + in_pos_, payload_nonce_size), "payload");
        crypto::wipe(file_key_);
        if (!key) return std::move(key).error();
        payload_key.value = key.value();
        crypto::wipe(key.value());
    }
    auto aead = crypto::Aead::create(payload_key.value);
    if (!aead) return std::move(aead).error();
    in_pos_ += payload_nonce_size;
    aead_ = std::move(aead).value();
    plain_.resize(chunk_size);
    payload_offset_ = taken_ - available();
    // Every chunk but the last that the length shows is followed by more.
    const std::uint64_t sealed = size_ > payload_offset_ ? size_ - payload_offset_ : 0;
    const std::uint64_t followed = sealed == 0 ? 0 : (sealed - 1) / sealed_chunk_size;
    if (followed >= min_ahead_chunks) {
        ahead_ = OpenAhead::create(payload_key.value, read_at_, payload_offset_, followed);
        if (ahead_) ahead_count_ = followed;
    }
    return {};
}

void Decryptor::stop_ahead() {
    ahead_.reset();
    ahead_count_ = 0;
    in_pos_ = in_len_ = 0;
    source_done_ = false;
    taken_ = payload_offset_ + counter_ * sealed_chunk_size;
}

Result<std::span<const std::uint8_t>> Decryptor::read_chunk() {
    if (finished_) return std::span<const std::uint8_t>{};
    if (!aead_) {
        if (!unlocked_) return Error("bestand is nog niet ontgrendeld");
        if (auto st = start_payload(); !st) return std::move(st).error();
    }
    if (ahead_) {
        if (counter_ < ahead_count_) {
            if (auto plain = ahead_->take(counter_, *aead_)) {
                ++counter_;
                return *plain;
            }
        }
        // Past the chunks read ahead, or one that did not read or open: on one by one.
        stop_ahead();
    }
    // One byte more than a chunk tells whether this chunk is the last one.
    if (auto st = fill(sealed_chunk_size + 1); !st) return std::move(st).error();
    const std::size_t n = std::min(available(), sealed_chunk_size);
    if (n == 0) return Error(counter_ == 0 ? "de inhoud ontbreekt" : "bestand is afgekapt: het laatste blok ontbreekt");
    if (n < platform::crypto::aead_tag_size) return Error("bestand is afgekapt in een blok");
    const bool at_end = available() <= sealed_chunk_size;
    const std::span<const std::uint8_t> sealed(in_.data() + in_pos_, n);
    const std::size_t plain_size = n - platform::crypto::aead_tag_size;

    if (!at_end) {
        if (aead_->open(chunk_nonce(counter_, false), sealed, plain_.data())) {
            in_pos_ += n;
            ++counter_;
            return std::span<const std::uint8_t>(plain_.data(), plain_size);
        }
        if (aead_->open(chunk_nonce(counter_, true), sealed, plain_.data()))
            return Error("er staan nog gegevens na het laatste blok");
        return Error("blok " + std::to_string(counter_) + " is beschadigd");
    }
    if (aead_->open(chunk_nonce(counter_, true), sealed, plain_.data())) {
        if (plain_size == 0 && counter_ > 0) return Error("leeg laatste blok na eerdere blokken");
        in_pos_ += n;
        finished_ = true;
        return std::span<const std::uint8_t>(plain_.data(), plain_size);
    }
    if (n == sealed_chunk_size && aead_->open(chunk_nonce(counter_, false), sealed, plain_.data()))
        return Error("bestand is afgekapt: het laatste blok ontbreekt");
    return Error("blok " + std::to_string(counter_) + " is beschadigd of afgekapt");
}

Result<std::size_t> Decryptor::read(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        if (left_.empty()) {
            if (finished_) break;
            auto chunk = read_chunk();
            if (!chunk) return std::move(chunk).error();
            left_ = chunk.value();
            continue;
        }
        const std::size_t take = std::min(out.size() - done, left_.size());
        std::memcpy(out.data() + done, left_.data(), take);
        left_ = left_.subspan(take);
        done += take;
    }
    return done;
}

}  // namespace tolmare::vault::age
