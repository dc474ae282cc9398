#pragma once
// The end of the session as the system announces it, and the locks that hold it back:
// - logind (system bus): a "delay" lock on shutdown, taken at start and held, so that
//   PrepareForShutdown(true) leaves time to finish a recording before the machine goes down;
//   it is let go once that is done (logind itself waits at most its InhibitDelayMaxSec), and
//   taken again when the shutdown is called off (PrepareForShutdown(false)). On request a
//   "block" lock keeps a shutdown from starting at all.
// - The desktop's session manager (org.gnome.SessionManager on the session bus): the process
//   registers as a client, answers its end-of-session query and its end of session, and on
//   request holds a logout inhibit.
// Either may be missing; its part then does nothing. Main thread only: every bus call is
// asynchronous and its answer comes back on the main loop, so nothing here waits on a bus.

#include <functional>
#include <memory>
#include <string>

#include "common/error.h"

namespace tolmare::platform {

struct SessionEndOptions {
    std::string app_id;     // the session manager's name for us
    std::string who;        // shown with every lock
    std::string delay_why;  // why the delay lock is held
    // The session is about to end: true while it must wait; `finished` then lets it go on.
    std::function<bool()> query_end;
    // The end comes and can no longer be refused (a shutdown announced, the session manager's
    // end of session): true while the program still needs a moment; `finished` then lets it go
    // on. Unset: `query_end` answers for these too.
    std::function<bool()> end_coming;
    // Shown by the session manager when `query_end` held the end back.
    std::string refusal_why;
    // The session manager asks the program to end now.
    std::function<void()> stop_requested;
    // logind could not be reached, or refused the delay lock.
    std::function<void(const Error&)> delay_unavailable;
};

class SessionEndGuard {
public:
    static std::unique_ptr<SessionEndGuard> install(SessionEndOptions options);
    ~SessionEndGuard();
    SessionEndGuard(const SessionEndGuard&) = delete;
    SessionEndGuard& operator=(const SessionEndGuard&) = delete;

    // What `query_end` held back may go on now: the delay lock of an announced shutdown is let
    // go, and an end of session is answered.
    void finished();
    // Takes or lets go of the block lock and the logout inhibit; `why` is shown to the user.
    void set_block(bool on, const std::string& why);

    struct Impl;

private:
    SessionEndGuard();
    std::shared_ptr<Impl> impl_;
};

}  // namespace tolmare::platform
