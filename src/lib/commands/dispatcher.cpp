/*
 * Looks up a command by name in a fixed table, runs its body on the pool the table names and hands
 * the outcome to the reply. The run_ functions are adapters: they take the arguments out of the
 * JSON, return the first argument error before the command itself is called, and turn the
 * command's result into JSON. The lookup happens on the caller's thread and the body on a runtime
 * thread, so the App must outlive every queued task. An unknown name gives false and its reply is
 * not called.
 */
#include "lib/commands/dispatcher.h"

#include <array>
#include <exception>
#include <fmt/format.h>

#include "common/text.h"
#include "lib/app/app.h"
#include "lib/commands/args.h"
#include "lib/commands/desktop_commands.h"
#include "lib/commands/export_fetch.h"
#include "lib/commands/export_save.h"
#include "lib/commands/pairing_commands.h"
#include "lib/commands/recording_commands.h"
#include "lib/commands/sync_commands.h"
#include "lib/commands/vault_commands.h"
#include "lib/exit/exit_guard.h"
#include "lib/exit/page_save.h"
#include "lib/gateway/proxy_start.h"
#include "lib/update/install.h"

namespace tolmare::lib {

namespace {

using json = nlohmann::json;
using answer = nlohmann::ordered_json;
using Body = Result<answer> (*)(App&, const json&);

// Where a command runs: on the workers, or on the blocking pool for work that holds a thread
// for long (recordings, exports, sync passes, file saves).
enum class Pool { worker, blocking };

// One row of the table. The body is a plain function pointer, so the table can be constexpr and a
// queued task needs only a pointer to its row.
struct Command {
    std::string_view name;
    Pool pool;
    Body body;
};

// These names serve the table and, for commands with arguments, the error texts, so one constant
// keeps both the same. Several also match a function in tolmare::lib; inside this unnamed
// namespace the plain name finds the constant first, which is why the adapters call those
// functions with lib:: in front.
constexpr char start_recording[] = "start_recording";
constexpr char stop_recording[] = "stop_recording";
constexpr char pause_recording[] = "pause_recording";
constexpr char resume_recording[] = "resume_recording";
constexpr char recording_status[] = "recording_status";
constexpr char notitie_bewaren[] = "notitie_bewaren";
constexpr char notitie_lezen[] = "notitie_lezen";
constexpr char review_bewaren[] = "review_bewaren";
constexpr char review_lezen[] = "review_lezen";
constexpr char pagina_bewaard[] = "pagina_bewaard";
constexpr char exporteer_opname[] = "exporteer_opname";
constexpr char verwijder_opname[] = "verwijder_opname";
constexpr char sync_now[] = "sync_now";
constexpr char list_pending[] = "list_pending";
constexpr char opnieuw_versturen[] = "opnieuw_versturen";

Result<answer> run_start_recording(App& app, const json& args) {
    auto meta = recording_meta_arg(args, start_recording, "meta");
    if (!meta) return std::move(meta).error();
    auto mic = optional_text_arg(args, start_recording, "mic");
    if (!mic) return std::move(mic).error();
    // The first * opens the Result; what moves on is the optional inside it, so an absent or null
    // `mic` reaches the command as nullopt and is no error.
    return start_recording_command(app, *meta, std::move(*mic));
}

Result<answer> run_stop_recording(App& app, const json&) { return stop_recording_command(app); }

Result<answer> run_pause_recording(App& app, const json&) {
    auto opened = lib::pause_recording(app);
    if (!opened) return std::move(opened).error();
    return answer(*opened);
}

Result<answer> run_resume_recording(App& app, const json&) {
    auto closed = lib::resume_recording(app);
    if (!closed) return std::move(closed).error();
    return answer(*closed);
}

Result<answer> run_recording_status(App& app, const json&) { return lib::recording_status(app); }

// A file on the Zolk (`pad`, with `lijf` for a POST) is fetched and streamed by the core; a
// text the page already holds (`tekst`) is written as it is.
Result<answer> run_bewaar_export(App& app, const json& args) {
    constexpr char cmd[] = "bewaar_export";
    auto naam = text_arg(args, cmd, "naam");
    if (!naam) return std::move(naam).error();
    auto pad = optional_text_arg(args, cmd, "pad");
    if (!pad) return std::move(pad).error();
    // A present `pad` decides the route: `tekst` is then not even read, so a call with both saves
    // the file from the Zolk. An empty text counts as present here.
    if (*pad) {
        ExportSource source{std::move(**pad), std::nullopt, std::move(*naam)};
        // The const operator[] requires an existing key, so contains must come first. `args` is
        // known to be an object at this point, because `pad` was found in it. An absent or null
        // `lijf` leaves the source without a body.
        if (args.contains("lijf") && !args["lijf"].is_null()) {
            auto lijf = object_arg(args, cmd, "lijf");
            if (!lijf) return std::move(lijf).error();
            source.body = std::move(*lijf);
        }
        return bewaar_export_van_zolk(app, source);
    }
    auto tekst = optional_text_arg(args, cmd, "tekst");
    if (!tekst) return std::move(tekst).error();
    // Neither source was given. An empty `tekst` does not end here: it is a value and goes on as
    // zero bytes of content.
    if (!*tekst) return Error("opdracht bewaar_export: argument `pad` of `tekst` ontbreekt");
    const auto& content = **tekst;
    // The span only views the text held in `tekst`, which stays alive until the call returns. Its
    // size counts bytes, not characters: an "é" in UTF-8 counts for 2.
    auto saved = bewaar_export(*naam, std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()));
    if (!saved) return std::move(saved).error();
    return answer(saved->string());
}

Result<answer> run_notify_native(App& app, const json& args) {
    auto tekst = text_arg(args, "notify_native", "tekst");
    if (!tekst) return std::move(tekst).error();
    auto shown = notify_native(app, *tekst);
    if (!shown) return std::move(shown).error();
    // A command that succeeds without data answers JSON null; failures travel as the Result's
    // error, so the two stay distinct.
    return answer(nullptr);
}

Result<answer> run_toggle_shortcut(App&, const json&) {
    auto shortcut = toggle_shortcut();
    // Null tells the page that no shortcut was registered at set-up.
    return shortcut ? answer(*shortcut) : answer(nullptr);
}

Result<answer> run_app_versie(App&, const json&) { return answer(app_versie()); }

Result<answer> run_klembord_lezen(App&, const json&) {
    auto text = klembord_lezen();
    if (!text) return std::move(text).error();
    return answer(std::move(*text));
}

Result<answer> run_proxy_base(App& app, const json&) { return proxy_base(app); }

Result<answer> run_pair(App& app, const json& args) {
    auto code = text_arg(args, "pair", "code");
    if (!code) return std::move(code).error();
    auto device_name = text_arg(args, "pair", "deviceName");
    if (!device_name) return std::move(device_name).error();
    auto base_url = optional_text_arg(args, "pair", "baseUrl");
    if (!base_url) return std::move(base_url).error();
    auto relay_url = optional_text_arg(args, "pair", "relayUrl");
    if (!relay_url) return std::move(relay_url).error();
    auto fingerprint = optional_text_arg(args, "pair", "fingerprint");
    if (!fingerprint) return std::move(fingerprint).error();
    // The values go in by position, so their order must follow the fields of the request that pair
    // takes. Code and device name are required; the last three may each be nullopt. All five are
    // read before this call, so a malformed one stops the command before any pairing starts.
    auto paired = pair(app, {std::move(*code), std::move(*device_name), std::move(*base_url), std::move(*relay_url),
                             std::move(*fingerprint)});
    if (!paired) return std::move(paired).error();
    return pairing::to_json(*paired);
}

Result<answer> run_update_installeren(App& app, const json&) {
    // The page's typed work and a running recording are saved before the installer takes over.
    return update_installeren(app, [](App& a) {
        give_page_its_save(a);
        finalize_recording_at_exit(a);
    });
}

Result<answer> run_is_paired(App& app, const json&) { return answer(is_paired(app)); }

Result<answer> run_unpair(App& app, const json&) {
    if (auto done = unpair(app); !done) return std::move(done).error();
    return answer(nullptr);
}

Result<answer> run_notitie_bewaren(App& app, const json& args) {
    auto local_id = text_arg(args, notitie_bewaren, "localId");
    if (!local_id) return std::move(local_id).error();
    auto text = text_arg(args, notitie_bewaren, "text");
    if (!text) return std::move(text).error();
    auto saved = lib::notitie_bewaren(app, *local_id, *text);
    if (!saved) return std::move(saved).error();
    return notes::note_meta_json(*saved);
}

Result<answer> run_notitie_lezen(App& app, const json& args) {
    auto local_id = text_arg(args, notitie_lezen, "localId");
    if (!local_id) return std::move(local_id).error();
    return lib::notitie_lezen(app, *local_id);
}

Result<answer> run_review_bewaren(App& app, const json& args) {
    auto cid = integer_arg(args, review_bewaren, "conversationId");
    if (!cid) return std::move(cid).error();
    // Null is no work left: the copy goes.
    const auto it = args.is_object() ? args.find("review") : args.end();
    // A missing key becomes null too, so leaving `review` out has the same effect as sending an
    // explicit null. Iterators are compared only when args is an object, since `it` points into
    // args only then.
    const json review = args.is_object() && it != args.end() ? *it : json();
    // A text, number or list is refused here, before the stored copy is touched.
    if (!review.is_null() && !review.is_object())
        return Error(fmt::format("opdracht {}: argument `review` moet een object of leeg zijn", review_bewaren));
    if (auto kept = lib::review_bewaren(app, *cid, review); !kept) return std::move(kept).error();
    return answer(nullptr);
}

Result<answer> run_review_lezen(App& app, const json& args) {
    auto cid = integer_arg(args, review_lezen, "conversationId");
    if (!cid) return std::move(cid).error();
    return lib::review_lezen(app, *cid);
}

Result<answer> run_pagina_bewaard(App&, const json& args) {
    auto number = integer_arg(args, pagina_bewaard, "verzoek");
    if (!number) return std::move(number).error();
    // The cast to unsigned would turn -1 into 18446744073709551615, so zero and negative numbers
    // are dropped before it. The page still gets its null answer for them.
    if (*number > 0) page_save().answered(static_cast<std::uint64_t>(*number));
    return answer(nullptr);
}

Result<answer> run_exporteer_opname(App& app, const json& args) {
    auto local_id = text_arg(args, exporteer_opname, "localId");
    if (!local_id) return std::move(local_id).error();
    auto folder = lib::exporteer_opname(app, *local_id);
    if (!folder) return std::move(folder).error();
    // A folder name that is not UTF-8 still reaches the page, with its bad bytes replaced.
    return answer(text::encode_utf8(text::decode_utf8(folder->string())));
}

Result<answer> run_verwijder_opname(App& app, const json& args) {
    auto local_id = text_arg(args, verwijder_opname, "localId");
    if (!local_id) return std::move(local_id).error();
    if (auto deleted = lib::verwijder_opname(app, *local_id); !deleted) return std::move(deleted).error();
    return answer(nullptr);
}

Result<answer> run_sync_now(App& app, const json&) { return lib::sync_now(app); }

Result<answer> run_list_pending(App& app, const json&) { return lib::list_pending(app); }

Result<answer> run_opnieuw_versturen(App& app, const json& args) {
    auto local_id = text_arg(args, opnieuw_versturen, "localId");
    if (!local_id) return std::move(local_id).error();
    if (auto lifted = lib::opnieuw_versturen(app, *local_id); !lifted) return std::move(lifted).error();
    return answer(nullptr);
}

// The count must follow the rows. One row too many does not compile, but a count that is too high
// does, and leaves a row with an empty name and a null body. Choose the blocking pool for a body
// that can wait long: a waiting body on the workers holds up other commands and timers.
constexpr std::array<Command, 25> commands = {{
    // Every recording command may wait for the recording mutex while a start holds it.
    {start_recording, Pool::blocking, run_start_recording},
    {stop_recording, Pool::blocking, run_stop_recording},
    {pause_recording, Pool::blocking, run_pause_recording},
    {resume_recording, Pool::blocking, run_resume_recording},
    {recording_status, Pool::blocking, run_recording_status},
    {notitie_bewaren, Pool::worker, run_notitie_bewaren},
    {notitie_lezen, Pool::worker, run_notitie_lezen},
    {review_bewaren, Pool::worker, run_review_bewaren},
    {review_lezen, Pool::worker, run_review_lezen},
    {pagina_bewaard, Pool::worker, run_pagina_bewaard},
    {exporteer_opname, Pool::blocking, run_exporteer_opname},
    {verwijder_opname, Pool::worker, run_verwijder_opname},
    {"bewaar_export", Pool::blocking, run_bewaar_export},
    {"pair", Pool::blocking, run_pair},
    {"is_paired", Pool::worker, run_is_paired},
    // The keyring calls may wait long on the session bus.
    {"unpair", Pool::blocking, run_unpair},
    {"proxy_base", Pool::worker, run_proxy_base},
    // The check, the download and the hook's finishing of a recording wait long.
    {"update_installeren", Pool::blocking, run_update_installeren},
    // Both wait for a running sync pass, which may take minutes.
    {sync_now, Pool::blocking, run_sync_now},
    {list_pending, Pool::worker, run_list_pending},
    {opnieuw_versturen, Pool::blocking, run_opnieuw_versturen},
    {"toggle_shortcut", Pool::worker, run_toggle_shortcut},
    {"notify_native", Pool::worker, run_notify_native},
    {"app_versie", Pool::worker, run_app_versie},
    // Waits for the main loop and the program that owns the clipboard.
    {"klembord_lezen", Pool::blocking, run_klembord_lezen},
}};

// What the page saves to the device; the end of the process waits for it.
bool saves_to_device(std::string_view name) { return name == review_bewaren || name == notitie_bewaren; }

}  // namespace

bool dispatch_command(App& app, std::string_view name, json args, Reply reply) {
    const Command* command = nullptr;
    // The names are compared by content, not by address. The loop runs to the end, so names must
    // be unique: of two equal ones the last would win. The table has static lifetime, so the task
    // may keep this pointer.
    for (const auto& c : commands)
        if (c.name == name) command = &c;
    if (!command) return false;

    // A save to the device counts from now, while it may still wait for a thread.
    std::shared_ptr<void> save;
    // Taken here and not inside the task, so that there is no gap between accepting the save and
    // counting it. The task owns the hold, which goes when the task is destroyed: after the reply,
    // or when a shutdown drops the task unrun.
    if (saves_to_device(command->name)) save = saves_underway().hold();
    // Arguments, reply and hold move into the task because this function returns before the body
    // runs; only the App stays a reference. The spawn functions take a std::function, which needs
    // a copyable callable, so a move-only capture such as a unique_ptr would not compile.
    auto task = [&app, command, args = std::move(args), reply = std::move(reply), save = std::move(save)] {
        auto run = [&]() -> Result<answer> {
            try {
                return command->body(app, args);
            } catch (const std::exception& e) {
                // A fault in a body still answers the page; the call must not hang.
                return Error(e.what()).context(fmt::format("opdracht {} afgebroken", command->name));
            }
        };
        // The reply runs outside the try block, so an exception it throws cannot cause a second
        // reply; the runtime's wrapper logs it. It runs on the pool's thread, not on the thread
        // that called dispatch_command.
        reply(run());
    };
    if (command->pool == Pool::blocking)
        app.runtime().spawn_blocking(std::move(task));
    else
        app.runtime().spawn(std::move(task));
    // True means the task was queued, not that the command succeeded: argument errors and failures
    // arrive through the reply.
    return true;
}

std::string unknown_command_text(std::string_view name) {
    // Words for a name that the table lacks, the case in which dispatch_command returns false.
    return fmt::format("onbekende opdracht: {}", name);
}

std::vector<std::string_view> command_names() {
    std::vector<std::string_view> names;
    // The views point at constants with static lifetime, so they stay valid after the call; the
    // names come in table order.
    for (const auto& c : commands) names.push_back(c.name);
    return names;
}

}  // namespace tolmare::lib
