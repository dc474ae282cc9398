#pragma once
// Starts a real child process with pipes on its standard input and output, for tests that
// drive tolmare-invoke or tolmare-client as a user or the shell would.

#include <chrono>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tolmare::test {

class Process {
public:
    // `env` entries are set on top of the test's own environment; a value of nullopt unsets.
    // With `hold_termination_signals` the child starts with SIGTERM, SIGINT and SIGHUP
    // blocked, so a signal sent at once stays pending until the program itself waits for it.
    Process(const std::string& program, const std::vector<std::string>& args,
            const std::map<std::string, std::optional<std::string>>& env = {},
            bool hold_termination_signals = false);
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    void write(const std::string& text);
    void close_stdin();
    // Reads one line of standard output (without the line feed); nullopt at its end.
    std::optional<std::string> read_line();
    // Reads standard output to its end.
    std::vector<std::string> read_lines();
    // Waits for the end; answers the exit code, or 128 + signal.
    int wait();
    void kill(int signal);
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string buffer_;
    std::optional<int> status_;
};

// How long a test waits for what another process does in its own time: generous, for a loaded
// machine, since a wait that passes ends on its condition. The window kits, the Python tests
// (tests/support/eventually.py) and the interface tests (eventually in tests/ui/harness.mjs)
// keep the same deadline.
inline constexpr std::chrono::seconds wait_deadline{60};

// Polls `done`, with a short pause between tries, until it holds (true) or `deadline` has
// passed (false): for what a child process does in its own time, such as a window that appears
// or a lock it lets go.
bool eventually(const std::function<bool()>& done, std::chrono::seconds deadline = wait_deadline);

// Runs `program` with its standard input closed and waits for its end; answers its exit code.
int run(const std::string& program, const std::vector<std::string>& args);

// One tolmare-invoke run: the request lines in, every output line parsed as JSON out.
struct InvokeRun {
    std::vector<nlohmann::json> lines;
    int exit_code = -1;
    // The answer line of request `id` (null json when there is none).
    nlohmann::json answer(int id) const;
    std::vector<nlohmann::json> events() const;
};
InvokeRun run_invoke(const std::vector<nlohmann::json>& requests,
                     const std::map<std::string, std::optional<std::string>>& env = {});

// A tolmare-invoke that stays up between calls, for a sequence in which each call must see
// what the one before it did (the gateway a pairing started lives in that process).
class InvokeSession {
public:
    explicit InvokeSession(const std::map<std::string, std::optional<std::string>>& env = {});
    // Sends one request and waits for its answer line: {"ok": VALUE} or {"err": TEXT} (without
    // the id); null when the process ended first. Event lines on the way are kept in events.
    nlohmann::json call(const std::string& command, const nlohmann::json& args = nlohmann::json::object());
    // Sends `line` as it stands and answers the next line that is not an event, as written;
    // nullopt when the process ended first.
    std::optional<std::string> send_line(const std::string& line);
    // The answer line of the last call, as written.
    const std::string& last_line() const { return last_line_; }
    // Sends every command at once (without arguments) and waits for all their answers, given in
    // the order of `commands`.
    std::vector<nlohmann::json> call_at_once(const std::vector<std::string>& commands);
    // Closes its input and answers its exit code.
    int finish();
    // Ends it with `signal` and answers its exit code.
    int kill(int signal);
    pid_t pid() const { return process_.pid(); }

    std::vector<nlohmann::json> events;

private:
    Process process_;
    int next_id_ = 1;
    std::string last_line_;
};

}  // namespace tolmare::test
