/*
 * Decides whether a launch becomes the running client or passes its arguments on, using a Unix
 * socket whose path depends on the display. A claim first checks the folder, then takes the lock,
 * then tries to connect: an accepted connection means a handover, a refused one or an absent
 * socket means this process binds and listens. The winner must still start serving; until then
 * later launches wait in the listen queue. Connections are handled one after another on a single
 * thread, so a slow launch callback delays the ones behind it.
 */
#include "platform/shell/single_instance.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "common/files.h"
#include "common/json_input.h"
#include "common/log.h"
#include "platform/thread_name.h"

// The exchange is one line each way: the new launch sends {"args": [...], "cwd": "..."} and the
// running client answers "ok". A lock file serialises launches that start at the same moment,
// so exactly one of them binds the socket and the others hand over to it.

namespace tolmare::platform {

namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

// Bounds the memory one peer can make us use. The longest line accepted is 65535 bytes plus its
// line feed; at 65536 bytes without one, reading gives up.
constexpr std::size_t max_request = 64 * 1024;
constexpr int answer_timeout_ms = 10000;

using files::Fd;

// The kernel supplies these credentials, so the peer cannot choose them. A failed lookup counts as
// another user.
bool same_user(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == geteuid();
}

// Reads up to the first line feed before the deadline; nullopt on timeout, end or error.
std::optional<std::string> read_line(int fd, int timeout_ms) {
    std::string line;
    char c = 0;
    // One byte per read, so nothing after the line feed is taken from the socket. A signal during
    // the wait or the read only repeats the step.
    while (line.size() < max_request) {
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, timeout_ms);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return std::nullopt;
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        if (c == '\n') return line;
        line += c;
    }
    return std::nullopt;
}

bool write_all(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        // MSG_NOSIGNAL turns a peer that hung up into a false result instead of a SIGPIPE that
        // ends the process. A short send continues from `done`.
        const ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The folder must be ours and closed to others; a link or someone else's folder is refused.
Status private_folder(const fs::path& dir) {
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return Error::from_errno(errno).context("map " + dir.string() + " aanmaken");
    struct stat st {};
    // lstat looks at the link itself, so a symbolic link fails the directory test below even when
    // its target is our own folder.
    if (::lstat(dir.c_str(), &st) != 0) return Error::from_errno(errno).context("map " + dir.string() + " lezen");
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid())
        return Error("map is niet van deze gebruiker").context(dir.string());
    // An existing folder of ours with wider rights, such as 0755, is narrowed rather than refused.
    if ((st.st_mode & 0777) != 0700 && ::chmod(dir.c_str(), 0700) != 0)
        return Error::from_errno(errno).context("map " + dir.string() + " afschermen");
    return {};
}

void serve_one(int fd, const std::function<void(Handover)>& on_launch) {
    Fd conn(fd);
    if (!same_user(conn.get())) {
        log::warn(log::Target::lib, "tweede start van een andere gebruiker genegeerd");
        return;
    }
    const auto line = read_line(conn.get(), answer_timeout_ms);
    if (!line) return;
    // Arguments that do not read count as none: the window still comes forward.
    auto parsed = parse_json_input(*line);
    const json request = parsed ? std::move(parsed).value() : json();
    Handover h;
    if (request.is_object()) {
        // The `contains` test must come first: `[]` on a const JSON object requires the key to
        // exist. Entries that are not strings are skipped, so ["a", 3, "b"] gives a and b.
        if (request.contains("args") && request["args"].is_array())
            for (const auto& a : request["args"])
                if (a.is_string()) h.args.push_back(a.get<std::string>());
        if (request.contains("cwd") && request["cwd"].is_string()) h.cwd = request["cwd"].get<std::string>();
    }
    // The answer follows the callback, so the new launch waits for it; a callback that takes
    // longer than `answer_timeout_ms` makes that launch report an error although its arguments
    // arrived.
    on_launch(std::move(h));
    write_all(conn.get(), "ok\n");
}

}  // namespace

InstanceService::~InstanceService() {
    if (fd_ >= 0) ::close(fd_);
}

void InstanceService::serve(std::function<void(Handover)> on_launch) {
    const int fd = fd_;
    std::thread([fd, on_launch = std::move(on_launch)] {
        set_thread_name("tolmare-instantie");
        for (;;) {
            const int conn = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (conn < 0) {
                // An interrupted wait or a client that left before being accepted does not end the
                // service; other errors do.
                if (errno == EINTR || errno == ECONNABORTED) continue;
                log::warn(log::Target::lib, "instantiedienst gestopt: {}", std::strerror(errno));
                return;
            }
            serve_one(conn, on_launch);
        }
    }).detach();
}

std::string desktop_key() {
    std::string raw;
    if (const char* w = std::getenv("WAYLAND_DISPLAY"); w && *w)
        raw = std::string("wayland-") + w;
    else if (const char* x = std::getenv("DISPLAY"); x && *x)
        raw = std::string("x11-") + x;
    else
        raw = "geen-beeldscherm";
    // Keeps the key to a single file name: DISPLAY=":0" gives "x11-:0" and then "x11-_0". The cast
    // is needed because isalnum is undefined for negative char values.
    for (char& c : raw)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_')) c = '_';
    return raw;
}

Result<InstanceClaim> claim_instance(const fs::path& runtime_dir, const std::string& app_id, const std::string& key,
                                     const Handover& mine) {
    if (runtime_dir.empty() || !runtime_dir.is_absolute()) return Error("XDG_RUNTIME_DIR is niet gezet");
    const fs::path dir = runtime_dir / app_id;
    if (auto ok = private_folder(dir); !ok) return std::move(ok).error();
    const fs::path socket_path = dir / ("instance-" + key + ".sock");
    const fs::path lock_path = dir / ("instance-" + key + ".lock");

    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The terminating zero must fit too, hence `>=`; the copy below takes size + 1 bytes.
    if (socket_path.native().size() >= sizeof addr.sun_path) return Error("pad te lang").context(socket_path.string());
    std::memcpy(addr.sun_path, socket_path.c_str(), socket_path.native().size() + 1);

    // The lock file is left in place afterwards. Deleting it would let two launches lock different
    // files under the same name.
    Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (lock.get() < 0) return Error::from_errno(errno).context("instantieslot " + lock_path.string() + " openen");
    while (::flock(lock.get(), LOCK_EX) != 0)
        if (errno != EINTR) return Error::from_errno(errno).context("instantieslot zetten");

    Fd peer(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (peer.get() < 0) return Error::from_errno(errno).context("socket aanmaken");
    if (::connect(peer.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
        if (!same_user(peer.get())) return Error("de lopende instantie is van een andere gebruiker");
        const json request = {{"args", mine.args}, {"cwd", mine.cwd}};
        // Line feeds inside arguments are escaped by the dump, so the one added here is the only
        // one. Arguments that are not valid UTF-8 get replacement characters; the default handler
        // would throw.
        if (!write_all(peer.get(), request.dump(-1, ' ', false, json::error_handler_t::replace) + "\n"))
            return Error::from_errno(errno).context("argumenten aan de lopende instantie geven");
        const auto answer = read_line(peer.get(), answer_timeout_ms);
        if (!answer || *answer != "ok") return Error("de lopende instantie antwoordt niet");
        return InstanceClaim{};
    }
    // Refused means a socket file without a listener, ENOENT means no file. Any other error leaves
    // the socket alone, since a client may still be behind it.
    if (errno != ECONNREFUSED && errno != ENOENT)
        return Error::from_errno(errno).context("verbinden met de lopende instantie");

    // Nobody listens: a socket left by a client that has ended is taken over.
    ::unlink(socket_path.c_str());
    Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (listener.get() < 0) return Error::from_errno(errno).context("socket aanmaken");
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
        return Error::from_errno(errno).context("socket " + socket_path.string() + " binden");
    if (::listen(listener.get(), 8) != 0) return Error::from_errno(errno).context("socket openen");
    InstanceClaim claim;
    // `release` hands the descriptor to the service, so it stays open after this function returns.
    claim.service = std::make_unique<InstanceService>(listener.release());
    return claim;
}

}  // namespace tolmare::platform
