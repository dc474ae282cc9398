// tolmare-invoke: the headless face of the dispatcher. It runs the set-up steps that need no
// display, then reads one request per line on standard input,
//   {"id": N, "cmd": NAME, "args": {...}}
// runs each as the shell would (calls run concurrently) and prints one line per answer,
//   {"id": N, "ok": VALUE} or {"id": N, "err": TEXT},
// (a line nested deeper than the JSON limit, or longer than 16 MiB, is answered with id null),
// and one line per native event, {"event": NAME, "payload": VALUE}.
// Its main thread runs the event loop, as the client's does: the exit and session-end guards
// work as there (SIGTERM while a recording runs finishes it first). The end of the input is
// the program's own exit with code 0, once every call has answered.

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "common/json_input.h"
#include "common/log.h"
#include "lib/app/app.h"
#include "lib/app/runtime.h"
#include "lib/commands/dispatcher.h"
#include "lib/exit/exit_guard.h"
#include "lib/start/setup.h"
#include "platform/main_loop.h"
#include "platform/notifier.h"
#include "platform/process.h"
#include <tolmare/version.h>

namespace {

using json = nlohmann::json;
// Answer lines keep their members in the order written here and in the command's answer.
using line_json = nlohmann::ordered_json;

std::mutex out_mutex;

// A request line is read whole into memory; one this long is dropped unread.
constexpr std::size_t max_line = 16 * 1024 * 1024;

enum class Line { read, too_long, end };

// The next line of standard input, without its line feed. A line over max_line is read to
// its end and dropped as it comes, so it never sits in memory whole.
Line read_line(std::string& line) {
    line.clear();
    bool too_long = false;
    for (int c; (c = getc_unlocked(stdin)) != EOF;) {
        if (c == '\n') return too_long ? Line::too_long : Line::read;
        if (too_long) continue;
        if (line.size() == max_line) {
            too_long = true;
            std::string().swap(line);
            continue;
        }
        line.push_back(static_cast<char>(c));
    }
    if (too_long) return Line::too_long;
    return line.empty() ? Line::end : Line::read;
}

void print_line(const line_json& line) {
    // Invalid UTF-8 from a cause text must not stop the line from being written.
    const std::string text = line.dump(-1, ' ', false, line_json::error_handler_t::replace);
    std::lock_guard lock(out_mutex);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

class Outstanding {
public:
    void begin() {
        std::lock_guard lock(m_);
        ++count_;
    }
    void end() {
        std::lock_guard lock(m_);
        if (--count_ == 0) cv_.notify_all();
    }
    void wait_idle() {
        std::unique_lock lock(m_);
        cv_.wait(lock, [this] { return count_ == 0; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    int count_ = 0;
};

void answer_requests(tolmare::lib::App& app) {
    using namespace tolmare;
    Outstanding outstanding;
    // Requests can be large (an export's bytes): read them in large pieces.
    std::setvbuf(stdin, nullptr, _IOFBF, 1024 * 1024);
    std::string line;
    for (Line got; (got = read_line(line)) != Line::end;) {
        if (got == Line::too_long) {
            print_line({{"id", nullptr}, {"err", "ongeldige aanvraag: regel langer dan 16 MiB"}});
            continue;
        }
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        auto parsed = parse_json_input(line);
        if (!parsed && parsed.error().is<TooDeep>()) {
            print_line({{"id", nullptr}, {"err", "ongeldige aanvraag: " + parsed.error().full()}});
            continue;
        }
        json request = parsed ? std::move(parsed).value() : json(json::value_t::discarded);
        if (request.is_discarded() || !request.is_object() || !request.contains("cmd") ||
            !request["cmd"].is_string()) {
            const json id = request.is_object() && request.contains("id") ? request["id"] : json(nullptr);
            print_line({{"id", id}, {"err", "ongeldige aanvraag: verwacht {\"id\", \"cmd\", \"args\"}"}});
            continue;
        }
        const json id = request.contains("id") ? request["id"] : json(nullptr);
        const std::string name = request["cmd"].get<std::string>();
        json args = request.contains("args") ? request["args"] : json::object();

        outstanding.begin();
        const bool taken = lib::dispatch_command(app, name, std::move(args), [id, &outstanding](Result<line_json> r) {
            if (r)
                print_line({{"id", id}, {"ok", r.value()}});
            else
                print_line({{"id", id}, {"err", r.error().full()}});
            outstanding.end();
        });
        if (!taken) {
            print_line({{"id", id}, {"err", lib::unknown_command_text(name)}});
            outstanding.end();
        }
    }
    outstanding.wait_idle();
}

}  // namespace

int main() {
    using namespace tolmare;
    const Status private_memory = platform::keep_memory_private();
    // Every thread started from here on leaves the termination signals to the event loop.
    platform::block_termination_signals();
    lib::open_log();
    if (!private_memory)
        log::warn(log::Target::lib, "geheugen niet afgeschermd tegen kerndumps: {}", private_memory.error().full());

    lib::Runtime runtime;
    auto notifier = platform::make_desktop_notifier(product_name);
    lib::App app(runtime, *notifier, [](std::string_view name, const json& payload) {
        print_line({{"event", name}, {"payload", payload}});
    });
    app.set_exit([](int code) { platform::post_to_main([code] { platform::quit_main_loop(code); }); });
    if (auto ok = lib::setup_app(app); !ok) {
        std::fprintf(stderr, "kon de Tolmare-client niet starten: %s\n", ok.error().full().c_str());
        platform::exit_process(1);
    }

    std::thread([&app] {
        answer_requests(app);
        app.request_exit(0);
    }).detach();
    const int code = platform::run_main_loop([&app] { lib::on_exit_requested(app); });
    lib::finalize_recording_at_exit(app);
    platform::exit_process(code);
}
