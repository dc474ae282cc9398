#pragma once
// The age file format, version 1, with X25519 recipients, in its binary (not armoured) form:
//
//   age-encryption.org/v1
//   -> X25519 <ephemeral share>
//   <wrapped file key>
//   --- <header MAC>
//   <16-byte nonce><payload in 64 KiB chunks, each sealed with ChaCha20-Poly1305>
//
// Written from the published format description, so that any standard age tool reads what we
// write and we read what it writes. Secrets (identities, file keys) are wiped after use; no
// error text ever quotes any part of them.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "platform/crypto.h"

namespace tolmare::vault::age {

using Bytes32 = platform::crypto::Bytes32;

inline constexpr std::size_t chunk_size = 64 * 1024;
inline constexpr std::size_t sealed_chunk_size = chunk_size + platform::crypto::aead_tag_size;
// The nonce between the header and the sealed chunks.
inline constexpr std::size_t payload_nonce_size = 16;

// Overwrites a string's characters before it is dropped.
void wipe(std::string& s);

// An X25519 identity: 32 secret bytes, wiped when the object goes.
class Identity {
public:
    // 32 fresh bytes from the system's random source.
    static Result<Identity> generate();
    // The Bech32 text "AGE-SECRET-KEY-1…" (upper or lower case, never mixed).
    static Result<Identity> parse(std::string_view text);

    Identity(const Identity& other) = default;
    Identity& operator=(const Identity& other) = default;
    ~Identity() { platform::crypto::wipe(secret_); }

    // The 74-character upper-case text form. The caller wipes it (age::wipe).
    std::string text() const;
    Result<Bytes32> recipient() const;
    std::span<const std::uint8_t, 32> secret() const { return secret_; }

private:
    Identity() = default;
    Bytes32 secret_{};
};

// "age1…", the recipient's text form (lower case, 62 characters).
std::string recipient_text(const Bytes32& recipient);
Result<Bytes32> parse_recipient(std::string_view text);

// Where encrypted bytes go, and where they come from when decrypting: a reader at an offset
// answers how many bytes it put into the span, 0 only at the end. It is called from a few
// threads at once (as pread may be).
using Sink = std::function<Status(std::span<const std::uint8_t>)>;
using ReadAt = std::function<Result<std::size_t>(std::span<std::uint8_t>, std::uint64_t offset)>;

// Marks an error of reading the plain file in Encryptor::write_file.
struct SourceFailed {};

// Runs whole chunks through ChaCha20-Poly1305 on a few threads (age.cpp).
class ChunkPool;
// Reads and opens the chunks ahead of the decryptor's reader on threads of its own (age.cpp).
class OpenAhead;
// Hands sealed batches to the sink on a thread of its own (age.cpp).
class SinkThread;

// Encrypts a stream to one recipient. Memory stays bounded whatever the length: plain data is
// sealed chunk by chunk and handed to the sink in batches. A large write is sealed on a few
// threads at once, and once a stream outgrows one batch the sink is called on a thread of its
// own while the next batch is sealed; the file is the same, the sink is never called twice at
// once, and it is done with once finish() answers or the Encryptor is gone. A sink error is
// then answered by a later write() or by finish().
class Encryptor {
public:
    // Makes a file key and writes the header. Errors are the sink's or the crypto library's.
    static Result<Encryptor> begin(const Bytes32& recipient, Sink sink);
    Encryptor(Encryptor&&) noexcept;
    Encryptor& operator=(Encryptor&&) noexcept;
    ~Encryptor();

    Status write(std::span<const std::uint8_t> data);
    // Encrypts the open file `fd` from its start to the length it has now, each chunk read
    // (with pread) by the thread that seals it. Only before any write(). Errors of reading are
    // marked SourceFailed, as is a file that grows or shrinks while it is read.
    Status write_file(int fd);
    // Seals the last chunk and hands everything left to the sink. Call once.
    Status finish();

private:
    Encryptor(Sink sink, platform::crypto::Aead aead, const Bytes32& payload_key);
    // Grows the batch buffer as the stream needs it, up to a whole batch: a note never touches
    // the memory that a track's batches take.
    void make_room(std::size_t bytes);
    Status seal(std::span<const std::uint8_t> plain, bool last);
    // Seals whole chunks that are known not to be the last one.
    Status seal_full_chunks(std::span<const std::uint8_t> plain);
    // Hands the sealed chunks to the sink: in the background when `background`, or here once
    // the background is done.
    Status flush_out(bool background);

    // First, so that an assignment stops the old thread before its sink and buffers go.
    std::unique_ptr<SinkThread> writer_;
    std::unique_ptr<Sink> sink_;  // on the heap: the writer's thread keeps its address
    platform::crypto::Aead aead_;
    Bytes32 payload_key_{};  // for the pool's own contexts
    std::unique_ptr<ChunkPool> pool_;
    std::uint64_t counter_ = 0;
    std::vector<std::uint8_t> pending_;  // plain bytes of the chunk not yet sealed
    std::vector<std::uint8_t> out_;      // sealed chunks not yet handed to the sink
    std::size_t out_len_ = 0;
    std::vector<std::uint8_t> spare_;    // the batch the writer's thread has in hand
};

// The plain length of a payload of `sealed_bytes` (what follows the header and the payload
// nonce); none when no payload can have that length.
std::optional<std::uint64_t> plain_size_of(std::uint64_t sealed_bytes);

// A parsed header line "-> type args…" with its body.
struct Stanza {
    std::vector<std::string> args;  // args[0] is the type
    std::vector<std::uint8_t> body;
};

// Decrypts a file. The header is read by open(); unlock() finds the file key and checks the
// header's MAC; read() then hands out plain data that has been authenticated chunk by chunk.
// A read error at any point means the file is damaged: what was read before must be dropped.
// The chunks that the file's length shows to be followed by more are read and opened on a
// few threads ahead of the reader, while it uses the ones before; they are handed out in
// order. The last chunk, and any chunk that did not read or open ahead, are read one by one,
// which names what is wrong, so the outcome is the same as reading the whole file in order.
class Decryptor {
public:
    // Reads and checks the header. `size` is the file's length as it stands; a file that
    // changes later still reads correctly or fails. Fails when it is not an age v1 file.
    static Result<Decryptor> open(ReadAt read_at, std::uint64_t size);
    Decryptor(Decryptor&&) noexcept;
    Decryptor& operator=(Decryptor&&) noexcept;
    ~Decryptor();

    // The header holds exactly one scrypt (passphrase) stanza.
    bool passphrase_protected() const;
    const std::vector<Stanza>& stanzas() const { return stanzas_; }
    // The header's length in bytes, its MAC line included; the payload nonce follows it.
    std::uint64_t header_size() const { return header_size_; }


    // Unwraps the file key with `identity` and authenticates the header.
    Status unlock(const Identity& identity);

    // The next authenticated chunk of plain data; empty at the end. Valid until the next call.
    Result<std::span<const std::uint8_t>> read_chunk();
    // Fills `out` as far as the data goes; answers the count (less than out.size() only at the end).
    Result<std::size_t> read(std::span<std::uint8_t> out);

private:
    Decryptor(ReadAt read_at, std::uint64_t size);
    Status fill(std::size_t wanted);
    std::size_t available() const { return in_len_ - in_pos_; }
    Result<std::string> read_line();
    Status start_payload();
    // Ends the reading ahead; the reading one by one goes on at chunk counter_.
    void stop_ahead();

    ReadAt read_at_;
    std::uint64_t size_;
    std::vector<std::uint8_t> in_;
    std::size_t in_pos_ = 0;
    std::size_t in_len_ = 0;
    bool source_done_ = false;
    std::uint64_t taken_ = 0;  // the file's offset of in_[in_len_]
    std::uint64_t header_size_ = 0;

    std::vector<Stanza> stanzas_;
    std::string mac_input_;  // the header up to and including "---"
    Bytes32 mac_{};
    std::array<std::uint8_t, 16> file_key_{};
    bool unlocked_ = false;

    std::optional<platform::crypto::Aead> aead_;
    std::uint64_t payload_offset_ = 0;  // where chunk 0 begins in the file
    std::unique_ptr<OpenAhead> ahead_;  // chunks 0 to ahead_count_ - 1, while it lasts
    std::uint64_t ahead_count_ = 0;
    std::uint64_t counter_ = 0;
    bool finished_ = false;
    std::vector<std::uint8_t> plain_;
    std::span<const std::uint8_t> left_;  // what read() has not yet handed out of the last chunk
};

}  // namespace tolmare::vault::age
