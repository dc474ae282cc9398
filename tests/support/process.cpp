/*
 * Forks and executes child programs with piped input and output, and builds the JSON line exchange
 * with tolmare-invoke on top of that. Process owns the two pipe ends, the unread output and the
 * exit status. run_invoke writes its requests, closes the input and reads to the end, while
 * InvokeSession keeps one child running and matches answers to requests by id. Event lines met on
 * the way are set aside in events.
 */
#include "support/process.h"

#include <cerrno>
#include <fcntl.h>
#include <csignal>
#include <cstdlib>
#include <poll.h>
#include <stdexcept>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>

namespace tolmare::test {

Process::Process(const std::string& program, const std::vector<std::string>& args,
                 const std::map<std::string, std::optional<std::string>>& env, bool hold_termination_signals) {
    int in_pipe[2];
    int out_pipe[2];
    // Close-on-exec keeps the parent's pipe ends out of the executed program; a child holding a
    // write end of its own input would never see that input end.
    if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    // The mask is set around fork so the child has it from its first instruction on.
    sigset_t held, previous;
    sigemptyset(&held);
    if (hold_termination_signals) {
        sigaddset(&held, SIGTERM);
        sigaddset(&held, SIGINT);
        sigaddset(&held, SIGHUP);
    }
    // With an empty set this blocks nothing and only saves the current mask, so the restore below
    // works in either case.
    pthread_sigmask(SIG_BLOCK, &held, &previous);
    pid_ = fork();
    // Only the parent restores its mask, also after a failed fork; the child's mask carries over
    // through execv.
    if (pid_ != 0) pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        for (const auto& [key, value] : env) {
            if (value)
                setenv(key.c_str(), value->c_str(), 1);
            else
                unsetenv(key.c_str());
        }
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        // Reached only when execv failed. _exit skips the exit handlers and output buffers copied
        // from the test process, and wait() then answers 127, as a shell does for a missing
        // command.
        _exit(127);
    }
    close(in_pipe[0]);
    close(out_pipe[1]);
    in_ = in_pipe[1];
    out_ = out_pipe[0];
    // Writing to a child that has gone then fails with EPIPE instead of ending the test process.
    // The setting holds for the whole process and outlives this object.
    signal(SIGPIPE, SIG_IGN);
}

Process::~Process() {
    close_stdin();
    // Without a stored status the child has not been reaped yet, so it is killed and waited for to
    // leave no zombie behind.
    if (!status_) {
        kill(SIGKILL);
        wait();
    }
    if (out_ >= 0) close(out_);
}

void Process::write(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(in_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // The rest of the text is dropped without an error when the child no longer reads; callers
        // notice it when the output ends.
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

void Process::close_stdin() {
    if (in_ >= 0) close(in_);
    in_ = -1;
}

// One read may bring several lines or part of one, so buffer_ keeps the surplus for the next call.
// Output of "a\nb" gives "a", then "b" although it has no line feed, then nullopt.
std::optional<std::string> Process::read_line() {
    for (;;) {
        const auto nl = buffer_.find('\n');
        if (nl != std::string::npos) {
            std::string line = buffer_.substr(0, nl);
            buffer_.erase(0, nl + 1);
            return line;
        }
        char chunk[4096];
        const ssize_t n = ::read(out_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (buffer_.empty()) return std::nullopt;
            std::string rest;
            rest.swap(buffer_);
            return rest;
        }
        buffer_.append(chunk, static_cast<std::size_t>(n));
    }
}

std::vector<std::string> Process::read_lines() {
    std::vector<std::string> lines;
    while (auto line = read_line()) lines.push_back(*line);
    return lines;
}

// A child can be reaped only once, so the first result is stored and later calls return it. An end
// by SIGKILL (9) gives 137.
int Process::wait() {
    if (status_) return *status_;
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return *status_;
}

void Process::kill(int signal) {
    // Once the child is reaped its pid may belong to another process, so no signal is sent any
    // more.
    if (!status_) ::kill(pid_, signal);
}

nlohmann::json InvokeRun::answer(int id) const {
    for (const auto& line : lines)
        if (line.contains("id") && line["id"] == id) return line;
    return nullptr;
}

std::vector<nlohmann::json> InvokeRun::events() const {
    std::vector<nlohmann::json> out;
    for (const auto& line : lines)
        if (line.contains("event")) out.push_back(line);
    return out;
}

bool eventually(const std::function<bool()>& done, std::chrono::seconds deadline) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    // The condition is tried before the clock is looked at, so it is tested at least once even
    // with a deadline of zero.
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

int run(const std::string& program, const std::vector<std::string>& args) {
    Process p(program, args);
    p.close_stdin();
    return p.wait();
}

InvokeRun run_invoke(const std::vector<nlohmann::json>& requests,
                     const std::map<std::string, std::optional<std::string>>& env) {
    Process p(TOLMARE_INVOKE_PATH, {}, env);
    for (const auto& r : requests) p.write(r.dump() + "\n");
    p.close_stdin();
    InvokeRun run;
    // The output is read to its end before the wait, since a child blocked on a full pipe would
    // never exit.
    for (const auto& line : p.read_lines()) {
        auto parsed = nlohmann::json::parse(line, nullptr, false);
        // A line that is not JSON is kept under "unparsed", so a test can see stray output instead
        // of losing it.
        run.lines.push_back(parsed.is_discarded() ? nlohmann::json{{"unparsed", line}} : parsed);
    }
    run.exit_code = p.wait();
    return run;
}

InvokeSession::InvokeSession(const std::map<std::string, std::optional<std::string>>& env)
    : process_(TOLMARE_INVOKE_PATH, {}, env) {}

nlohmann::json InvokeSession::call(const std::string& command, const nlohmann::json& args) {
    const int id = next_id_++;
    process_.write(nlohmann::json{{"id", id}, {"cmd", command}, {"args", args}}.dump() + "\n");
    while (auto line = process_.read_line()) {
        auto parsed = nlohmann::json::parse(*line, nullptr, false);
        if (parsed.is_discarded()) throw std::runtime_error("tolmare-invoke wrote: " + *line);
        if (parsed.contains("event")) {
            events.push_back(std::move(parsed));
            continue;
        }
        // An answer that carries another id is passed over, and the loop reads on.
        if (parsed.value("id", nlohmann::json()) == id) {
            last_line_ = *line;
            parsed.erase("id");
            return parsed;
        }
    }
    return nullptr;
}

// Neither next_id_ nor last_line_ changes here, and a line that is not JSON is returned too,
// unlike in call(), which throws.
std::optional<std::string> InvokeSession::send_line(const std::string& line) {
    process_.write(line + "\n");
    while (auto answer = process_.read_line()) {
        auto parsed = nlohmann::json::parse(*answer, nullptr, false);
        if (!parsed.is_discarded() && parsed.contains("event")) {
            events.push_back(std::move(parsed));
            continue;
        }
        return answer;
    }
    return std::nullopt;
}

// The ids run on from first, so an answer finds its slot by subtraction whatever order the answers
// come in: with first 4 and three commands, the answer with id 6 goes to slot 2. Slots stay null
// when the output ends early.
std::vector<nlohmann::json> InvokeSession::call_at_once(const std::vector<std::string>& commands) {
    const int first = next_id_;
    std::string lines;
    for (const auto& command : commands)
        lines += nlohmann::json{{"id", next_id_++}, {"cmd", command}, {"args", nlohmann::json::object()}}.dump() + "\n";
    process_.write(lines);
    std::vector<nlohmann::json> answers(commands.size());
    for (std::size_t open = commands.size(); open > 0;) {
        auto line = process_.read_line();
        if (!line) break;
        auto parsed = nlohmann::json::parse(*line, nullptr, false);
        if (parsed.is_discarded()) throw std::runtime_error("tolmare-invoke wrote: " + *line);
        if (parsed.contains("event")) {
            events.push_back(std::move(parsed));
            continue;
        }
        const auto id = parsed.value("id", nlohmann::json());
        if (!id.is_number_integer() || id.get<int>() < first || id.get<int>() >= next_id_) continue;
        parsed.erase("id");
        answers[static_cast<std::size_t>(id.get<int>() - first)] = std::move(parsed);
        --open;
    }
    return answers;
}

int InvokeSession::kill(int signal) {
    process_.kill(signal);
    return process_.wait();
}

// Relies on the program ending by itself once its input is closed; otherwise this waits without
// limit.
int InvokeSession::finish() {
    process_.close_stdin();
    return process_.wait();
}

}  // namespace tolmare::test
