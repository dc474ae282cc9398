/*
 * Encrypts data or a plain file into an age file, and reads such files back. Both encrypting calls
 * go through encrypt_from, which takes the identity's recipient, clears old temporaries, streams
 * the data through an encryptor into a new temporary and places that at the target. Reading starts
 * in open_vault_file, which unlocks a decryptor over positioned reads and wraps it in a
 * VaultFileReader; decrypt_vault_file loops over that reader's chunks. The two sides share only
 * the stored identity, which encrypting may create and reading may not.
 */
#include "vault/vault_file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <string>
#include <unistd.h>

#include "common/text.h"
#include "vault/vault_identity.h"

namespace tolmare::vault {

namespace {

// Older temporaries of the same target than this are left over from a crash.
constexpr std::chrono::seconds stale_after(3600);

// Together with the process id this keeps the temporary names of concurrent encryptions apart: the
// counter separates the threads of one process, the id separates processes.
std::atomic<std::uint64_t> tmp_counter{0};

// Temporaries of interrupted encryptions of `target`: "<name>.tmp" goes at once, any other
// "<name>.….tmp" once it is more than an hour old (a fresh one may belong to a running
// encryption). Every failure here is ignored.
void remove_stale_temporaries(const fs::path& target, const files::Hooks& hooks) {
    const std::string name = target.filename().string();
    if (!text::is_valid_utf8(name)) return;
    // A bare file name has an empty parent path, which names no folder to list, so the current
    // folder stands in for it.
    const fs::path parent = target.has_parent_path() ? target.parent_path() : fs::path(".");
    auto entries = files::list_dir(parent, hooks);
    if (!entries) return;
    const auto now = std::chrono::system_clock::now();
    for (const auto& entry : entries.value()) {
        const std::string entry_name = entry.filename().string();
        // The dot after the name keeps other targets out: for "mic.wav.age" the entry
        // "mic.wav.age2.1-0.tmp" does not match. "mic.wav.age.tmp" passes both tests, its one dot
        // serving as the end of the prefix and the start of the suffix.
        if (!text::is_valid_utf8(entry_name) || !entry_name.starts_with(name + ".") || !entry_name.ends_with(".tmp")) continue;
        if (entry_name != name + ".tmp") {
            auto st = files::status(entry, hooks);
            if (!st) continue;
            const auto written = std::chrono::system_clock::time_point(
                std::chrono::duration_cast<std::chrono::system_clock::duration>(
                    std::chrono::seconds(st->st_mtim.tv_sec) + std::chrono::nanoseconds(st->st_mtim.tv_nsec)));
            // Exactly an hour old still stays, and so does a file whose time lies in the future,
            // since its age comes out negative.
            if (now - written <= stale_after) continue;
        }
        (void)files::remove_file_with_retry(entry, hooks);
    }
}

// Hands the plain data to the encryptor; answers the first error of either side, in context.
using Producer = std::function<Status(age::Encryptor& encryptor)>;

// The identity and recipient come first, so a failure there leaves no folder or temporary behind.
// From the create on, each step returns early on an error, and place, the step that touches the
// target, is reached only after all the others succeeded.
Status encrypt_from(const Producer& produce, const fs::path& target, const files::Hooks& hooks) {
    auto identity = load_or_create_vault_identity(true);
    if (!identity) return std::move(identity).error();
    auto recipient = identity.value().recipient();
    if (!recipient) return std::move(recipient).error().context("age-writer openen");

    std::error_code ec;
    if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);  // shows at the create below
    remove_stale_temporaries(target, hooks);

    fs::path tmp = target;
    // For "mic.wav.age" in process 4711 the first name is "mic.wav.age.4711-0.tmp", the form that
    // encryption_target takes apart again. Staying in the target's folder lets the rename remain
    // within one file system.
    tmp += "." + std::to_string(::getpid()) + "-" + std::to_string(tmp_counter.fetch_add(1)) + ".tmp";
    auto created = files::TmpFile::create(tmp, hooks);
    if (!created) return std::move(created).error().context("vault-bestand maken: " + tmp.string());
    // Every failure from here on removes the temporary file (once; its own error ignored).
    files::TmpFile file = std::move(created).value();

    // The sink refers to the local `file`, so the encryptor must not outlive it; being declared
    // later, it is destroyed first.
    auto encryptor = age::Encryptor::begin(
        recipient.value(), [&](std::span<const std::uint8_t> bytes) { return file.write(bytes); });
    if (!encryptor) return std::move(encryptor).error().context("age-writer openen");
    if (auto produced = produce(encryptor.value()); !produced) return produced;
    // The encryptor is finished before the file because age marks the last chunk of a payload,
    // which can only be written once the data has ended. Flushing earlier would leave that chunk
    // out.
    if (auto finished = encryptor.value().finish(); !finished)
        return std::move(finished).error().context("age-writer afronden");
    if (auto flushed = file.finish(); !flushed) return std::move(flushed).error().context("vault-bestand naar schijf");
    // The folder sync is part of the placing: a plain source is deleted next.
    return file.place(target).context("vault-bestand plaatsen: " + target.string());
}

// One positioned read, repeated only when a signal interrupts it. It may give fewer bytes than
// `out` holds, and 0 at the end of the file.
Result<std::size_t> read_some(const files::Fd& fd, std::span<std::uint8_t> out, std::uint64_t offset) {
    for (;;) {
        const ssize_t n = ::pread(fd.get(), out.data(), out.size(), static_cast<off_t>(offset));
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return Error::from_errno(errno);
    }
}

bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// Works backwards from the end, because the target itself may contain dots:
// "mic.wav.age.4711-0.tmp" loses ".tmp", splits at its last dot into "mic.wav.age" and "4711-0",
// and answers the first part. "mic.wav.age.tmp" leaves "age" as the counter, which has no dash, so
// it gives none.
std::optional<std::string> encryption_target(std::string_view name) {
    constexpr std::string_view suffix = ".tmp";
    if (!name.ends_with(suffix)) return std::nullopt;
    name.remove_suffix(suffix.size());
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    const std::string_view counter = name.substr(dot + 1);
    const auto dash = counter.find('-');
    // The split is at the first dash, so "1-2-3" fails on "2-3"; "-5" and "5-" fail because
    // all_digits refuses an empty text.
    if (dash == std::string_view::npos || !all_digits(counter.substr(0, dash)) || !all_digits(counter.substr(dash + 1)))
        return std::nullopt;
    return std::string(name.substr(0, dot));
}

Status encrypt_to_vault_file(std::span<const std::uint8_t> data, const fs::path& target, const files::Hooks& hooks) {
    return encrypt_from(
        [&](age::Encryptor& encryptor) { return encryptor.write(data).context("versleutelde data schrijven"); }, target,
        hooks);
}

Status encrypt_file_into_vault(const fs::path& source, const fs::path& target, const files::Hooks& hooks) {
    const std::string source_context = "bron lezen: " + source.string();
    auto opened = files::open_file(source, O_RDONLY, hooks);
    if (!opened) return std::move(opened).error().context(source_context);
    files::Fd file = std::move(opened).value();
    ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

    auto encrypted = encrypt_from(
        [&](age::Encryptor& encryptor) -> Status {
            auto st = encryptor.write_file(file.get());
            if (st) return st;
            // One call both reads the source and writes the target, so the error's type decides
            // which side the context names.
            if (st.error().is<age::SourceFailed>()) return std::move(st).error().context(source_context);
            return std::move(st).error().context("versleutelde data schrijven");
        },
        target, hooks);
    (void)file.close();
    // Until the target is placed the source is the only whole copy, so every failure must leave
    // before the removal.
    if (!encrypted) return encrypted;

    return files::remove_file_with_retry(source, hooks).context("platte bron wissen: " + source.string());
}

Result<VaultFileReader> open_vault_file(const fs::path& path) {
    auto identity = load_or_create_vault_identity(false);
    if (!identity) return std::move(identity).error();

    auto opened = files::open_file(path, O_RDONLY);
    if (!opened) return std::move(opened).error().context("vault-bestand openen: " + path.string());
    // Shared between the decryptor's read callback and the reader, so the descriptor stays open as
    // long as either needs it, also after the reader is moved.
    auto file = std::make_shared<files::Fd>(std::move(opened).value());
    ::posix_fadvise(file->get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    struct stat st {};
    if (::fstat(file->get(), &st) != 0)
        return Error::from_errno(errno).context("vault-bestand openen: " + path.string());

    auto decryptor = age::Decryptor::open(
        [file](std::span<std::uint8_t> out, std::uint64_t offset) { return read_some(*file, out, offset); },
        static_cast<std::uint64_t>(st.st_size));
    if (!decryptor) return std::move(decryptor).error().context("age-decryptor openen");
    // Checked before unlocking, so that such a file gets its own message instead of the one about
    // a wrong key.
    if (decryptor.value().passphrase_protected()) return Error("onverwacht passphrase-versleuteld vault-bestand");
    if (auto unlocked = decryptor.value().unlock(identity.value()); !unlocked)
        return std::move(unlocked).error().context("ontsleutelen (verkeerde sleutel?)");
    return VaultFileReader(std::move(decryptor).value(), static_cast<std::uint64_t>(st.st_size), std::move(file));
}

Result<std::span<const std::uint8_t>> VaultFileReader::read_chunk() {
    return decryptor_.read_chunk().context("ontsleutelde data lezen");
}

Result<std::size_t> VaultFileReader::read(std::span<std::uint8_t> out) {
    return decryptor_.read(out).context("ontsleutelde data lezen");
}

// What follows the header and nonce is the encrypted payload. With a header of 200 bytes and age's
// nonce of 16, a file of 300 bytes leaves 84, from which plain_size_of works out the plain length.
// The comparison comes first because the unsigned subtraction would wrap around for a file shorter
// than its own header and nonce.
Result<std::uint64_t> VaultFileReader::plain_size() const {
    const std::uint64_t before = decryptor_.header_size() + age::payload_nonce_size;
    const auto plain = file_size_ < before ? std::nullopt : age::plain_size_of(file_size_ - before);
    if (!plain) return Error("de lengte van het bestand past niet bij zijn inhoud").context("ontsleutelde data lezen");
    return *plain;
}

Result<std::vector<std::uint8_t>> decrypt_vault_file(const fs::path& path) {
    auto reader = open_vault_file(path);
    if (!reader) return std::move(reader).error();
    std::vector<std::uint8_t> out;
    // The size only saves reallocations; when it cannot be read, the vector grows as chunks
    // arrive.
    std::error_code ec;
    // The plain content is a little smaller than the file; one allocation is enough.
    if (const auto size = fs::file_size(path, ec); !ec) out.reserve(size);
    for (;;) {
        auto chunk = reader.value().read_chunk();
        // Returning the error drops `out`, so a caller never receives the part decrypted before
        // the damage.
        if (!chunk) return std::move(chunk).error();
        if (chunk.value().empty()) return out;
        out.insert(out.end(), chunk.value().begin(), chunk.value().end());
    }
}

}  // namespace tolmare::vault
