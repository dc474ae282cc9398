/*
 * Runs a private PulseAudio daemon in a temporary directory and lets tests add sinks, feed sources
 * and freeze it. The constructor starts the daemon and a thread that reads its log, then waits for
 * the startup line and checks with pactl that the socket answers. Modules are loaded through
 * pactl, with env() pointing it at this daemon. A PipeSource has a thread of its own that writes
 * queued bytes into the module's FIFO in 10 ms chunks and records when each went in. In both
 * classes a mutex and a condition variable link the thread with the callers.
 */
#include "support/pulse_daemon.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <stdexcept>

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace tolmare::test {

namespace {

using namespace std::chrono_literals;

constexpr auto start_deadline = 30s;  // generous: a loaded machine starts slowly
// Bounds the memory a long run takes; log() then shows only the latest lines.
constexpr std::size_t kept_log_lines = 200;

// A module argument whose value may hold blanks: key='device.description="..."'.
std::string description_argument(const std::string& key, const std::string& description) {
    return key + "='device.description=\"" + description + "\"'";
}

std::vector<std::string> format_arguments(const PulseFormat& f) {
    return {"format=" + f.sample_format, "rate=" + std::to_string(f.rate), "channels=" + std::to_string(f.channels)};
}

}  // namespace

// The size of one sample times the channels: s24le in stereo is 3 * 2 = 6 bytes, while s24-32le is
// 4 * 2 = 8, since its 24 bits sit in a 32-bit word.
std::size_t PulseFormat::frame_bytes() const {
    static const std::map<std::string, std::size_t> sample_bytes = {
        {"u8", 1},     {"alaw", 1},     {"ulaw", 1},     {"s16le", 2},     {"s16be", 2},
        {"s24le", 3},  {"s24be", 3},    {"s24-32le", 4}, {"s24-32be", 4}, {"s32le", 4},
        {"s32be", 4},  {"float32le", 4}, {"float32be", 4},
    };
    const auto it = sample_bytes.find(sample_format);
    if (it == sample_bytes.end()) throw std::invalid_argument("unknown sample format " + sample_format);
    return it->second * channels;
}

PulseDaemon::PulseDaemon() {
    std::string templ = (fs::temp_directory_path() / "tolmare-pulse-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so templ holds the real path afterwards.
    if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    dir_ = templ;
    const fs::path home = dir_ / "home";
    const fs::path run = dir_ / "run";
    fs::create_directories(home);
    fs::create_directories(run);
    // The XDG rules ask for a runtime directory that only its owner can access.
    fs::permissions(run, fs::perms::owner_all);
    const fs::path socket = run / "native";
    server_ = "unix:" + socket.string();
    write_file(dir_ / "daemon.pa",
               "load-module module-native-protocol-unix auth-anonymous=1 socket=" + socket.string() + "\n");
    // Without shared memory: the daemon's memfd path can abort it on a busy machine ("Cannot
    // send block reference with non-registered memfd ID"), and what it carries does not need it.
    fs::create_directories(home / ".config" / "pulse");
    write_file(home / ".config" / "pulse" / "daemon.conf", "enable-shm = no\nenable-memfd = no\n");

    // In the foreground, with its log on standard output, so "startup complete" can be read;
    // setpriv ends it with the test process.
    daemon_ = std::make_unique<Process>(
        "/usr/bin/setpriv",
        std::vector<std::string>{"--pdeathsig", "KILL", "--", "/bin/sh", "-c", "exec \"$@\" 2>&1", "sh",
                                 "/usr/bin/pulseaudio", "-n", "-F", (dir_ / "daemon.pa").string(),
                                 "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "--realtime=no",
                                 "--high-priority=no", "--no-cpu-limit", "--disable-shm=yes", "--log-target=stderr",
                                 "--log-level=info"},
        std::map<std::string, std::optional<std::string>>{{"HOME", home.string()},
                                                          {"XDG_RUNTIME_DIR", run.string()},
                                                          {"XDG_CONFIG_HOME", (home / ".config").string()},
                                                          {"DISPLAY", std::nullopt},
                                                          {"WAYLAND_DISPLAY", std::nullopt},
                                                          {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
                                                          {"PULSE_SERVER", std::nullopt}});
    // The log must be read for as long as the daemon lives, or the pipe would fill up and block
    // the daemon in a write.
    reader_ = std::thread([this] { read_log(); });
    pthread_setname_np(reader_.native_handle(), "pulse-log");
    std::unique_lock lock(mutex_);
    // started_ is set by the startup line and also by the end of the output, so a daemon that
    // fails early ends this wait at once rather than after 30 s. ready_ tells the two cases apart.
    changed_.wait_for(lock, start_deadline, [&] { return started_; });
    // Copied while locked; the lock is then released so that read_log can go on draining the log
    // while pactl runs.
    const bool complete = ready_;
    lock.unlock();
    // The socket answers a client from here on.
    ready_ = complete && pactl({"info"}).has_value();
}

PulseDaemon::~PulseDaemon() {
    if (daemon_) {
        // A stopped process does not act on SIGTERM until it is continued, so without this the
        // wait below would hang on a frozen daemon.
        thaw();
        {
            std::lock_guard lock(mutex_);
            // Set before the signal, so that read_log takes the end of the output that follows for
            // a wanted one and leaves died_ false.
            stopping_ = true;
        }
        daemon_->kill(SIGTERM);
        const int status = daemon_->wait();
        // died_ gets its value as the reader finishes, so the thread is joined before died() and
        // log() are asked.
        if (reader_.joinable()) reader_.join();
        // A daemon that ended on its own fails the test that used it, whatever the test saw.
        if (ready_ && died()) ADD_FAILURE() << "the test's PulseAudio daemon died (exit " << status << "):\n" << log();
    }
    if (reader_.joinable()) reader_.join();
    daemon_.reset();
    std::error_code ec;
    // The error_code form reports a failure without throwing, which a destructor must not do.
    fs::remove_all(dir_, ec);
}

void PulseDaemon::read_log() {
    while (auto line = daemon_->read_line()) {
        std::lock_guard lock(mutex_);
        log_.push_back(*line);
        if (log_.size() > kept_log_lines) log_.pop_front();
        if (line->find("Daemon startup complete.") != std::string::npos) {
            started_ = ready_ = true;
            changed_.notify_all();
        }
    }
    // The output has ended. Setting started_ wakes a constructor that is still waiting, and ready_
    // stays false if the startup line never came.
    std::lock_guard lock(mutex_);
    started_ = true;
    died_ = !stopping_;
    changed_.notify_all();
}

bool PulseDaemon::died() const {
    std::lock_guard lock(mutex_);
    return died_;
}

std::map<std::string, std::optional<std::string>> PulseDaemon::env() const {
    return {{"PULSE_SERVER", server_}, {"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}};
}

// setpriv and the shell each replace themselves through exec, so this pid, and the signals sent to
// it, are those of pulseaudio itself.
pid_t PulseDaemon::pid() const { return daemon_ ? daemon_->pid() : -1; }

std::string PulseDaemon::log() const {
    std::lock_guard lock(mutex_);
    std::string out = died_ ? "(the daemon has died; its last lines:)\n" : "";
    for (const auto& l : log_) out += l + "\n";
    return out;
}

// Success without output gives an empty vector, and only a non-zero exit gives nullopt.
// unload_module needs just that difference, while load_module also wants a first line.
std::optional<std::vector<std::string>> PulseDaemon::pactl(const std::vector<std::string>& args) {
    Process p("/usr/bin/pactl", args, env());
    p.close_stdin();
    auto lines = p.read_lines();
    if (p.wait() != 0) return std::nullopt;
    return lines;
}

std::optional<std::uint32_t> PulseDaemon::load_module(const std::string& name, const std::vector<std::string>& args) {
    std::vector<std::string> all{"load-module", name};
    all.insert(all.end(), args.begin(), args.end());
    const auto out = pactl(all);
    if (!out || out->empty()) return std::nullopt;
    try {
        // pactl prints the index of the new module, such as "23"; stoul throws when the line does
        // not start with a number.
        return static_cast<std::uint32_t>(std::stoul(out->front()));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool PulseDaemon::unload_module(std::uint32_t index) {
    // By index: unloading by name would take every module of that name.
    return pactl({"unload-module", std::to_string(index)}).has_value();
}

std::optional<std::uint32_t> PulseDaemon::add_null_sink(const std::string& name, const std::string& description,
                                                        const PulseFormat& format) {
    auto args = format_arguments(format);
    args.insert(args.begin(), "sink_name=" + name);
    args.push_back(description_argument("sink_properties", description));
    return load_module("module-null-sink", args);
}

std::unique_ptr<PipeSource> PulseDaemon::add_pipe_source(const std::string& name, const std::string& description,
                                                         const PulseFormat& format) {
    const fs::path fifo = dir_ / "run" / (name + ".fifo");
    auto args = format_arguments(format);
    args.insert(args.begin(), {"source_name=" + name, "file=" + fifo.string()});
    args.push_back(description_argument("source_properties", description));
    // Loading comes first because opening a FIFO for writing blocks until it has a reader.
    // Destroying the PipeSource later closes its end but leaves the module loaded.
    const auto module = load_module("module-pipe-source", args);
    if (!module) return nullptr;
    return std::make_unique<PipeSource>(*module, fifo, format);
}

// SIGSTOP cannot be caught or ignored. The daemon's sockets stay open, so clients meet a server
// that is silent, not one that is gone.
void PulseDaemon::freeze() {
    if (!daemon_) return;
    daemon_->kill(SIGSTOP);
    frozen_ = true;
}

void PulseDaemon::thaw() {
    if (!daemon_ || !frozen_) return;
    daemon_->kill(SIGCONT);
    frozen_ = false;
}

PipeSource::PipeSource(std::uint32_t module, fs::path fifo, PulseFormat format)
    : module_(module), fifo_(std::move(fifo)), format_(std::move(format)) {
    // The server holds the FIFO open for reading, so this open does not wait.
    fd_ = ::open(fifo_.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd_ < 0) throw std::runtime_error("cannot open " + fifo_.string());
    // Started last, since run() uses fd_ from its first chunk on.
    feeder_ = std::thread([this] { run(); });
    pthread_setname_np(feeder_.native_handle(), "pipe-feeder");
}

// Bytes still in pending_ are dropped rather than played out. The join comes before the close
// because the feeder may still be polling or writing fd_.
PipeSource::~PipeSource() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    feeder_.join();
    ::close(fd_);
}

void PipeSource::feed(std::vector<std::uint8_t> bytes) {
    {
        std::lock_guard lock(mutex_);
        // fed_ counts all bytes ever queued and written_ those the feeder is done with; both only
        // grow, and their difference is what still waits.
        fed_ += bytes.size();
        pending_.insert(pending_.end(), bytes.begin(), bytes.end());
    }
    changed_.notify_all();
}

bool PipeSource::wait_fed(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // Comparing the totals also covers the chunk being written at the moment, which has already
    // left pending_. True means the bytes went into the FIFO, not that a client has recorded them.
    return changed_.wait_for(lock, timeout, [&] { return written_ == fed_; });
}

std::size_t PipeSource::waiting_bytes() const {
    std::lock_guard lock(mutex_);
    return fed_ - written_;
}

std::optional<std::chrono::steady_clock::time_point> PipeSource::written_at(std::size_t offset) const {
    std::lock_guard lock(mutex_);
    // Each mark holds the total after its chunk, so the first mark above offset belongs to the
    // chunk with that byte. With marks at 1920 and 3840, offset 1919 finds the first and 1920 the
    // second; an offset not yet written gives nullopt.
    const auto it = std::upper_bound(marks_.begin(), marks_.end(), offset,
                                     [](std::size_t o, const auto& mark) { return o < mark.first; });
    if (it == marks_.end()) return std::nullopt;
    return it->second;
}

// Reads the processor time of the feeder thread alone, which shows whether it sleeps or spins;
// zero when the clock cannot be read.
std::chrono::nanoseconds PipeSource::feeder_cpu() {
    clockid_t clock;
    timespec ts{};
    if (pthread_getcpuclockid(feeder_.native_handle(), &clock) != 0 ||
        clock_gettime(clock, &ts) != 0)
        return {};
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

void PipeSource::run() {
    // The bytes of 10 ms: at 48000 Hz with 16-bit stereo, 480 frames of 4 bytes make 1920. The
    // division comes first, so a chunk always holds whole frames.
    const std::size_t chunk = static_cast<std::size_t>(format_.rate / 100) * format_.frame_bytes();
    auto next = std::chrono::steady_clock::now();
    std::unique_lock lock(mutex_);
    for (;;) {
        if (pending_.empty()) {
            changed_.wait(lock, [&] { return stopping_ || !pending_.empty(); });
            // The schedule restarts after an idle spell; otherwise the time that passed would be
            // made up by a burst of chunks without pauses.
            next = std::chrono::steady_clock::now();
        }
        if (stopping_) return;
        const std::size_t n = std::min(chunk, pending_.size());
        std::vector<std::uint8_t> out(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
        // Written without the lock, so that feed() and the queries do not wait while the FIFO is
        // full.
        lock.unlock();
        std::size_t done = 0;
        while (done < out.size()) {
            // A server that no longer reads its FIFO (no recording on the source) must not keep
            // the feeder, and with it the test's end, waiting for room.
            pollfd room{fd_, POLLOUT, 0};
            const int ready = ::poll(&room, 1, 100);
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0) break;
            if (ready == 0) {
                std::lock_guard stopping(mutex_);
                if (stopping_) return;
                continue;
            }
            const ssize_t w = ::write(fd_, out.data() + done, out.size() - done);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) break;
            done += static_cast<std::size_t>(w);
        }
        // Taken before the lock, so that waiting for the mutex does not shift the time recorded.
        const auto at = std::chrono::steady_clock::now();
        // A device's pace, not a wait for an outcome: the next 10 ms are due 10 ms later.
        next += 10ms;
        lock.lock();
        written_ += n;
        marks_.emplace_back(written_, at);
        changed_.notify_all();
        // Deadlines advance from the previous deadline, not from the present, so a late chunk is
        // caught up instead of delaying all that follow. A notification from feed() does not cut
        // the pause short, since the predicate looks only at stopping_.
        if (changed_.wait_until(lock, next, [&] { return stopping_; })) return;
    }
}

// Shifting puts the low byte first whatever the host's byte order: -2 is 0xFFFE and becomes FE,
// FF.
std::vector<std::uint8_t> s16le_bytes(const std::vector<std::int16_t>& samples) {
    std::vector<std::uint8_t> out;
    out.reserve(samples.size() * 2);
    for (const std::int16_t s : samples) {
        const auto u = static_cast<std::uint16_t>(s);
        out.push_back(static_cast<std::uint8_t>(u & 0xFF));
        out.push_back(static_cast<std::uint8_t>(u >> 8));
    }
    return out;
}

}  // namespace tolmare::test
