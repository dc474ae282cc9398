#include "platform/main_loop.h"

#include <csignal>
#include <glib-unix.h>
#include <glib.h>

#include "platform/process.h"

namespace tolmare::platform {

namespace {

GMainLoop* loop = nullptr;
int loop_code = 0;

gboolean run_posted(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}

void drop_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

gboolean on_signal(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_CONTINUE;
}

}  // namespace

void post_to_main(std::function<void()> fn) {
    g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(fn)), drop_posted);
}

int run_main_loop(std::function<void()> exit_requested) {
    // The handler lives as long as the process, as the signal sources do.
    auto* handler = new std::function<void()>(std::move(exit_requested));
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(sig, on_signal, handler);
    // Only now may a signal that waited since the start reach this thread.
    unblock_termination_signals();
    loop = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(loop);
    return loop_code;
}

void quit_main_loop(int code) {
    loop_code = code;
    if (loop) g_main_loop_quit(loop);
}

}  // namespace tolmare::platform
