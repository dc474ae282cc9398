/*
 * Writes and reads files encrypted with the vault identity in the age format. Both writers go
 * through encrypt_from, which takes plain data from a producer, encrypts it into a temporary file
 * beside the target and renames that into place once it is complete and on disk. A plain source
 * file is removed only after all of this succeeded. Reading needs an identity that already exists
 * and hands out the plain data in chunks, or as a whole through decrypt_vault_file.
 */
#include "sync/vault_file.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "common/text.h"
#include "sync/vault_identity.h"

namespace tolmare::sync {

namespace {

using files::Step;

// Older temporaries of the same target than this are left over from a crash.
constexpr std::chrono::seconds stale_after(3600);
// Plain data is read from a source file in pieces of this size.
constexpr std::size_t source_buffer_size = 4 * 1024 * 1024;

// Tells apart the temporaries of one process, as the process id in the name does between
// processes.
std::atomic<std::uint64_t> tmp_counter{0};

// Zero means no fault; any other value is an errno, and the caller then skips the real call and
// fails with it.
int fault_of(const files::Hooks& hooks, Step step, const fs::path& path) {
    return hooks.fault ? hooks.fault(step, path) : 0;
}

// Sole owner of a descriptor. A copy would close the same number twice, the second time perhaps
// after the system had given it to another file.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { close(); }
    // The result of close(2); the descriptor is gone either way.
    int close() {
        if (fd < 0) return 0;
        const int r = ::close(fd);
        fd = -1;
        return r;
    }
};

bool valid_utf8(const std::string& s) { return text::encode_utf8(text::decode_utf8(s)) == s; }

// Temporaries of interrupted encryptions of `target`: "<name>.tmp" goes at once, any other
// "<name>.….tmp" once it is more than an hour old (a fresh one may belong to a running
// encryption). Every failure here is ignored.
void remove_stale_temporaries(const fs::path& target, const files::Hooks& hooks) {
    const std::string name = target.filename().string();
    if (!valid_utf8(name)) return;
    const fs::path parent = target.has_parent_path() ? target.parent_path() : fs::path(".");
    auto entries = files::list_dir(parent, hooks);
    if (!entries) return;
    const auto now = std::chrono::system_clock::now();
    for (const auto& entry : entries.value()) {
        const std::string entry_name = entry.filename().string();
        // For the target "a.age" this lets through "a.age.tmp" and "a.age.12-0.tmp", but not
        // "a.age" itself or "b.age.tmp".
        if (!valid_utf8(entry_name) || !entry_name.starts_with(name + ".") || !entry_name.ends_with(".tmp")) continue;
        if (entry_name != name + ".tmp") {
            struct stat st {};
            if (::lstat(entry.c_str(), &st) != 0) continue;
            const auto written = std::chrono::system_clock::time_point(
                std::chrono::duration_cast<std::chrono::system_clock::duration>(
                    std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
            // A file of exactly 3600 seconds stays, and so does one with a time in the future,
            // whose age comes out negative.
            if (now - written <= stale_after) continue;
        }
        (void)files::remove_file_with_retry(entry, hooks);
    }
}

// write(2) may take only part of the data, so the loop goes on with the rest; an interrupted call
// is repeated with the same bytes. The hook is asked again before every attempt.
Status write_all(int fd, const fs::path& path, std::span<const std::uint8_t> data, const files::Hooks& hooks) {
    while (!data.empty()) {
        if (const int injected = fault_of(hooks, Step::write, path)) return Error::from_errno(injected);
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return Error::from_errno(errno);
        }
        data = data.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

// Makes the rename durable before anyone relies on it (a plain source is deleted next).
// Failures are ignored: the new content is in place.
void sync_folder(const fs::path& target, const files::Hooks& hooks) {
    const fs::path parent = target.has_parent_path() ? target.parent_path() : fs::path(".");
    if (fault_of(hooks, Step::sync, parent) != 0) return;
    const int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// Hands the plain data to `write` piece by piece; answers the first error of either side.
using Producer = std::function<Status(const std::function<Status(std::span<const std::uint8_t>)>& write)>;

// The identity comes first, created if there is none yet, so that a keyring failure leaves the
// target's folder untouched.
Status encrypt_from(const Producer& produce, const fs::path& target, const files::Hooks& hooks) {
    auto identity = load_or_create_vault_identity(true);
    if (!identity) return std::move(identity).error();
    auto recipient = identity.value().recipient();
    if (!recipient) return std::move(recipient).error().context("age-writer openen");

    std::error_code ec;
    if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);  // shows at the create below
    remove_stale_temporaries(target, hooks);

    fs::path tmp = target;
    // With process id 4711 and counter 0 the name becomes "<target>.4711-0.tmp". It lies in the
    // target's own folder because a rename cannot cross file systems.
    tmp += "." + std::to_string(::getpid()) + "-" + std::to_string(tmp_counter.fetch_add(1)) + ".tmp";
    int fd = -1;
    if (const int injected = fault_of(hooks, Step::open, tmp)) {
        errno = injected;
    } else {
        // O_EXCL refuses a name that already exists instead of writing into another encryption's
        // file; mode 0600 keeps other users out.
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    }
    if (fd < 0) return Error::from_errno(errno).context("vault-bestand maken: " + tmp.string());
    Fd file(fd);
    // From here on every failure removes the temporary file (once; its own error ignored).
    auto failed = [&](Error e) -> Status {
        file.close();
        if (fault_of(hooks, Step::unlink, tmp) == 0) ::unlink(tmp.c_str());
        return e;
    };

    // The callback refers to the local file and path, so the encryptor must not outlive this
    // function.
    auto encryptor = age::Encryptor::begin(
        recipient.value(), [&](std::span<const std::uint8_t> bytes) { return write_all(file.fd, tmp, bytes, hooks); });
    if (!encryptor) return failed(std::move(encryptor).error().context("age-writer openen"));
    auto produced = produce([&](std::span<const std::uint8_t> piece) {
        return encryptor.value().write(piece).context("versleutelde data schrijven");
    });
    if (!produced) return failed(std::move(produced).error());
    // Finishing still writes through the callback, so it has to come before the sync and the
    // close.
    if (auto finished = encryptor.value().finish(); !finished)
        return failed(std::move(finished).error().context("age-writer afronden"));

    // The content must be on disk before the rename, or a crash could leave the target's name on
    // incomplete data. An interrupted close is no failure here, since the sync before it already
    // succeeded.
    int sync_err = fault_of(hooks, Step::sync, tmp);
    if (sync_err == 0 && ::fsync(file.fd) != 0) sync_err = errno;
    if (sync_err == 0 && file.close() != 0 && errno != EINTR) sync_err = errno;
    if (sync_err != 0) return failed(Error::from_errno(sync_err).context("vault-bestand naar schijf"));

    if (auto placed = files::rename_with_retry(tmp, target, hooks); !placed)
        return failed(std::move(placed).error().context("vault-bestand plaatsen: " + target.string()));
    sync_folder(target, hooks);
    return {};
}

// May answer fewer bytes than asked for; 0 means the end of the file.
Result<std::size_t> read_some(int fd, std::span<std::uint8_t> out) {
    for (;;) {
        const ssize_t n = ::read(fd, out.data(), out.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return Error::from_errno(errno);
    }
}

}  // namespace

Status encrypt_to_vault_file(std::span<const std::uint8_t> data, const fs::path& target, const files::Hooks& hooks) {
    return encrypt_from([&](const auto& write) { return write(data); }, target, hooks);
}

// The source is opened before encrypt_from runs, so a missing source creates neither an identity
// nor a target.
Status encrypt_file_into_vault(const fs::path& source, const fs::path& target, const files::Hooks& hooks) {
    const std::string source_context = "bron lezen: " + source.string();
    int fd = -1;
    if (const int injected = fault_of(hooks, Step::open, source)) {
        errno = injected;
    } else {
        fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    }
    if (fd < 0) return Error::from_errno(errno).context(source_context);
    Fd file(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

    std::vector<std::uint8_t> buffer(source_buffer_size);
    auto encrypted = encrypt_from(
        [&](const auto& write) -> Status {
            for (;;) {
                auto got = read_some(file.fd, buffer);
                if (!got) return std::move(got).error().context(source_context);
                // An empty source arrives here at once and still yields a complete encrypted file,
                // with empty content.
                if (got.value() == 0) return {};
                if (auto st = write(std::span(buffer).first(got.value())); !st) return st;
            }
        },
        target, hooks);
    file.close();
    // On failure the plain source stays, as it may be the only copy. If only the removal below
    // fails, the encrypted target is already in place and the caller still gets an error.
    if (!encrypted) return encrypted;

    return files::remove_file_with_retry(source, hooks).context("platte bron wissen: " + source.string());
}

// Passes false because a newly created identity could not decrypt a file that already exists.
Result<VaultFileReader> open_vault_file(const fs::path& path) {
    auto identity = load_or_create_vault_identity(false);
    if (!identity) return std::move(identity).error();

    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Error::from_errno(errno).context("vault-bestand openen: " + path.string());
    // Shared because the decryptor's read callback goes on using the descriptor after this
    // function returns; it closes when the last holder is gone.
    auto file = std::make_shared<Fd>(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return Error::from_errno(errno).context("vault-bestand openen: " + path.string());

    auto decryptor = age::Decryptor::open([file](std::span<std::uint8_t> out) { return read_some(file->fd, out); });
    if (!decryptor) return std::move(decryptor).error().context("age-decryptor openen");
    if (decryptor.value().passphrase_protected()) return Error("onverwacht passphrase-versleuteld vault-bestand");
    if (auto unlocked = decryptor.value().unlock(identity.value()); !unlocked)
        return std::move(unlocked).error().context("ontsleutelen (verkeerde sleutel?)");
    return VaultFileReader(std::move(decryptor).value(), static_cast<std::uint64_t>(st.st_size));
}

Result<std::span<const std::uint8_t>> VaultFileReader::read_chunk() {
    return decryptor_.read_chunk().context("ontsleutelde data lezen");
}

Result<std::size_t> VaultFileReader::read(std::span<std::uint8_t> out) {
    return decryptor_.read(out).context("ontsleutelde data lezen");
}

// Works from lengths alone, without decrypting. In age a short payload is its plain data plus a
// 16-byte tag: a file of 332 bytes with a 200-byte header and a 16-byte nonce leaves 116, so 100
// plain bytes. The comparison comes first because the unsigned subtraction would wrap on a file
// shorter than its header and nonce.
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
    std::error_code ec;
    // The plain content is a little smaller than the file; one allocation is enough.
    if (const auto size = fs::file_size(path, ec); !ec) out.reserve(size);
    for (;;) {
        auto chunk = reader.value().read_chunk();
        if (!chunk) return std::move(chunk).error();
        // An empty chunk marks the end. An error in any chunk drops what was decrypted before it,
        // so the caller gets the whole content or none.
        if (chunk.value().empty()) return out;
        out.insert(out.end(), chunk.value().begin(), chunk.value().end());
    }
}

}  // namespace tolmare::sync
