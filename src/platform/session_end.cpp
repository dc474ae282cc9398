/*
 * Lets a program finish its work before the session or the system ends. install() gets both D-Bus
 * connections asynchronously: from logind on the system bus it takes a delay lock, and on the
 * session bus it registers with the session manager and answers its questions about the end. Where
 * work remains, the lock is held or the answer owed until finished(); set_block() asks both sides
 * to hold off an end altogether. Impl has no mutex: GLib delivers replies and signals in the main
 * context of the thread that asked, so keep the calls on that one thread.
 */
#include "platform/session_end.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <optional>

#include "common/log.h"

namespace tolmare::platform {

namespace {

constexpr const char* logind_name = "org.freedesktop.login1";
constexpr const char* logind_path = "/org/freedesktop/login1";
constexpr const char* logind_manager = "org.freedesktop.login1.Manager";
constexpr const char* manager_name = "org.gnome.SessionManager";
constexpr const char* manager_path = "/org/gnome/SessionManager";
constexpr const char* client_interface = "org.gnome.SessionManager.ClientPrivate";
constexpr std::uint32_t inhibit_logout = 1;

using Done = std::function<void(GVariant* reply, GUnixFDList* fds, const GError* err)>;

// Takes back the Done that call() allocated. reply, fds and err are only lent to it: they are
// released right after, so a handler copies what it keeps.
void on_call_done(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Done> done(static_cast<Done*>(data));
    GUnixFDList* fds = nullptr;
    GError* err = nullptr;
    GVariant* reply = g_dbus_connection_call_with_unix_fd_list_finish(G_DBUS_CONNECTION(source), &fds, result, &err);
    (*done)(reply, fds, err);
    if (reply) g_variant_unref(reply);
    if (fds) g_object_unref(fds);
    if (err) g_error_free(err);
}

// Does not wait for the answer. A reply not of reply_type comes back as an error, so handlers
// unpack a reply without checking its type; null accepts any. The floating args are consumed by
// the call.
void call(GDBusConnection* bus, const char* dest, const char* path, const char* interface, const char* method,
          GVariant* args, const char* reply_type, Done done) {
    g_dbus_connection_call_with_unix_fd_list(bus, dest, path, interface, method, args,
                                             reply_type ? G_VARIANT_TYPE(reply_type) : nullptr, G_DBUS_CALL_FLAGS_NONE,
                                             -1, nullptr, nullptr, on_call_done, new Done(std::move(done)));
}

// logind's Inhibit answers the lock as a descriptor; the lock lasts while it is open.
int lock_fd(GVariant* reply, GUnixFDList* fds) {
    // The reply holds an index into the descriptor list, not a descriptor. g_unix_fd_list_get
    // duplicates the entry, so the result outlives the list and is the caller's to close; -1 on
    // failure.
    gint32 index = -1;
    g_variant_get(reply, "(h)", &index);
    return fds ? g_unix_fd_list_get(fds, index, nullptr) : -1;
}

// Closing is what gives a logind lock back; the -1 makes a second call do nothing.
void close_fd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

}  // namespace

// Pending calls hold a shared pointer, so it outlives the guard until their replies are in. The
// signal subscriptions hold a bare pointer instead and end in the destructor.
struct SessionEndGuard::Impl : std::enable_shared_from_this<Impl> {
    SessionEndOptions options;

    GDBusConnection* system = nullptr;
    guint shutdown_signal = 0;
    int delay_fd = -1;
    // An Inhibit is on its way; keeps take_delay() from asking twice.
    bool delay_asked = false;
    bool delay_reported = false;
    bool shutdown_announced = false;

    GDBusConnection* session = nullptr;
    // Given by the session manager on registering; while it is empty, nothing is answered or
    // inhibited there.
    std::string client_path;
    guint client_signal = 0;
    // EndSession was left unanswered, for finished() to answer.
    bool end_answer_owed = false;

    bool block_on = false;
    std::string block_why;
    // Counts the changes of set_block(). On, off, on makes 1, 2, 3: a reply to the request of 1
    // that arrives at 3 does not match, and its lock is given back.
    unsigned block_generation = 0;
    int block_fd = -1;
    std::optional<std::uint32_t> inhibit_cookie;

    ~Impl() {
        if (shutdown_signal) g_dbus_connection_signal_unsubscribe(system, shutdown_signal);
        if (client_signal) g_dbus_connection_signal_unsubscribe(session, client_signal);
        close_fd(delay_fd);
        close_fd(block_fd);
        if (system) g_object_unref(system);
        if (session) g_object_unref(session);
    }

    void report_delay_failure(const std::string& cause) {
        if (delay_reported) return;
        delay_reported = true;
        if (options.delay_unavailable) options.delay_unavailable(Error(cause));
    }

    void take_delay() {
        if (!system || delay_fd >= 0 || delay_asked) return;
        delay_asked = true;
        call(system, logind_name, logind_path, logind_manager, "Inhibit",
             g_variant_new("(ssss)", "shutdown", options.who.c_str(), options.delay_why.c_str(), "delay"), "(h)",
             [self = shared_from_this()](GVariant* reply, GUnixFDList* fds, const GError* err) {
                 self->delay_asked = false;
                 if (!reply) return self->report_delay_failure(err ? err->message : "geen antwoord");
                 self->delay_fd = lock_fd(reply, fds);
             });
    }

    // logind sends true before a shutdown and false when it is called off. On true the lock goes
    // at once if nothing holds the end, otherwise in finished(); on false a lock given up is asked
    // for again.
    void on_prepare_for_shutdown(bool starting) {
        shutdown_announced = starting;
        if (!starting) return take_delay();
        if (!holds_end()) close_fd(delay_fd);
    }

    // end_coming, when set, decides alone; query_end is asked only without it, and with neither
    // nothing holds the end.
    bool holds_end() {
        if (options.end_coming) return options.end_coming();
        return options.query_end && options.query_end();
    }

    void answer_end(bool ok, const std::string& why) {
        if (!session || client_path.empty()) return;
        call(session, manager_name, client_path.c_str(), client_interface, "EndSessionResponse",
             g_variant_new("(bs)", ok, why.c_str()), nullptr, [](GVariant*, GUnixFDList*, const GError*) {});
    }

    void on_client_signal(std::string_view member) {
        // Only a question, so it is answered at once: a refusal with its reason when query_end
        // gives true, consent otherwise.
        if (member == "QueryEndSession") {
            const bool wait = options.query_end && options.query_end();
            answer_end(!wait, wait ? options.refusal_why : "");
        } else if (member == "EndSession") {
            // The end can no longer be refused; it is answered once the finisher is done.
            if (holds_end())
                end_answer_owed = true;
            else
                answer_end(true, "");
        } else if (member == "Stop") {
            if (options.stop_requested) options.stop_requested();
        }
    }

    // Asks whichever side is reachable and holds no block yet; called again as each bus becomes
    // ready. A second call while the logind request is still out sends another, and the reply that
    // comes last finds block_fd taken and closes its own.
    void apply_block() {
        const unsigned generation = block_generation;
        if (system && block_fd < 0)
            call(system, logind_name, logind_path, logind_manager, "Inhibit",
                 g_variant_new("(ssss)", "shutdown", options.who.c_str(), block_why.c_str(), "block"), "(h)",
                 [self = shared_from_this(), generation](GVariant* reply, GUnixFDList* fds, const GError*) {
                     if (!reply) return;
                     int fd = lock_fd(reply, fds);
                     // Let go meanwhile, or asked again: this answer is not the lock to keep.
                     if (generation != self->block_generation || self->block_fd >= 0) return close_fd(fd);
                     self->block_fd = fd;
                 });
        if (session && !client_path.empty() && !inhibit_cookie)
            call(session, manager_name, manager_path, manager_name, "Inhibit",
                 g_variant_new("(susu)", options.app_id.c_str(), 0u, block_why.c_str(), inhibit_logout), "(u)",
                 [self = shared_from_this(), generation](GVariant* reply, GUnixFDList*, const GError*) {
                     if (!reply) return;
                     std::uint32_t cookie = 0;
                     g_variant_get(reply, "(u)", &cookie);
                     // Unlike a descriptor, a cookie has to be handed back by a call, or the
                     // inhibition would stay.
                     if (generation != self->block_generation || self->inhibit_cookie)
                         return self->uninhibit(cookie);
                     self->inhibit_cookie = cookie;
                 });
    }

    void uninhibit(std::uint32_t cookie) {
        call(session, manager_name, manager_path, manager_name, "Uninhibit", g_variant_new("(u)", cookie), nullptr,
             [](GVariant*, GUnixFDList*, const GError*) {});
    }

    void release_block() {
        close_fd(block_fd);
        if (inhibit_cookie) uninhibit(*inhibit_cookie);
        inhibit_cookie.reset();
    }

    void on_system_bus(GDBusConnection* bus) {
        system = bus;
        shutdown_signal = g_dbus_connection_signal_subscribe(
            system, logind_name, logind_manager, "PrepareForShutdown", logind_path, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
               gpointer data) {
                // The subscription does not check a signal's arguments, and g_variant_get needs
                // the exact type.
                if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(b)"))) return;
                gboolean starting = FALSE;
                g_variant_get(params, "(b)", &starting);
                static_cast<Impl*>(data)->on_prepare_for_shutdown(starting);
            },
            this, nullptr);
        take_delay();
        if (block_on) apply_block();
    }

    void on_session_bus(GDBusConnection* bus) {
        session = bus;
        // If registering fails, client_path stays empty and the logind side works alone.
        call(session, manager_name, manager_path, manager_name, "RegisterClient",
             g_variant_new("(ss)", options.app_id.c_str(), ""), "(o)",
             [self = shared_from_this()](GVariant* reply, GUnixFDList*, const GError* err) {
                 if (!reply) {
                     log::debug(log::Target::lib, "geen sessiebeheerder: {}", err ? err->message : "geen antwoord");
                     return;
                 }
                 // Points into reply, which is released after this handler, hence the copy in
                 // client_path.
                 const gchar* path = nullptr;
                 g_variant_get(reply, "(&o)", &path);
                 self->client_path = path;
                 self->client_signal = g_dbus_connection_signal_subscribe(
                     self->session, manager_name, client_interface, nullptr, path, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                     [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* member, GVariant*,
                        gpointer data) { static_cast<Impl*>(data)->on_client_signal(member); },
                     self.get(), nullptr);
                 if (self->block_on) self->apply_block();
             });
    }
};

namespace {

using BusReady = std::function<void(GDBusConnection*, const GError*)>;

void on_bus(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<BusReady> ready(static_cast<BusReady*>(data));
    GError* err = nullptr;
    GDBusConnection* bus = g_bus_get_finish(result, &err);
    (*ready)(bus, err);
    if (err) g_error_free(err);
}

void get_bus(GBusType type, BusReady ready) { g_bus_get(type, nullptr, on_bus, new BusReady(std::move(ready))); }

}  // namespace

SessionEndGuard::SessionEndGuard() : impl_(std::make_shared<Impl>()) {}
SessionEndGuard::~SessionEndGuard() = default;

std::unique_ptr<SessionEndGuard> SessionEndGuard::install(SessionEndOptions options) {
    std::unique_ptr<SessionEndGuard> guard(new SessionEndGuard());
    guard->impl_->options = std::move(options);
    // Weak, so that a guard dropped before the bus arrives is not kept alive; the callbacks then
    // only release the connection.
    std::weak_ptr<Impl> weak = guard->impl_;
    get_bus(G_BUS_TYPE_SYSTEM, [weak](GDBusConnection* bus, const GError* err) {
        auto self = weak.lock();
        if (!self) {
            if (bus) g_object_unref(bus);
            return;
        }
        if (!bus) return self->report_delay_failure(std::string("systeembus niet bereikbaar: ") + err->message);
        self->on_system_bus(bus);
    });
    get_bus(G_BUS_TYPE_SESSION, [weak](GDBusConnection* bus, const GError*) {
        auto self = weak.lock();
        if (!self || !bus) {
            if (bus) g_object_unref(bus);
            return;
        }
        self->on_session_bus(bus);
    });
    return guard;
}

void SessionEndGuard::finished() {
    Impl& d = *impl_;
    // Without an announced shutdown the lock is kept, ready for a later one.
    if (d.shutdown_announced) close_fd(d.delay_fd);
    if (d.end_answer_owed) {
        d.end_answer_owed = false;
        d.answer_end(true, "");
    }
}

void SessionEndGuard::set_block(bool on, const std::string& why) {
    Impl& d = *impl_;
    // A new reason while the block is on is ignored too; turn it off first to change it.
    if (on == d.block_on) return;
    d.block_on = on;
    ++d.block_generation;
    if (on) {
        d.block_why = why;
        d.apply_block();
    } else {
        d.release_block();
    }
}

}  // namespace tolmare::platform
