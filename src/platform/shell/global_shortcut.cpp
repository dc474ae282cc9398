/*
 * Turns a shortcut text into a keycode and modifier masks, grabs them on the root window, and
 * passes key events from a worker thread to the main loop. `grab` does the work in a fixed order:
 * parse, connect, read the keyboard mapping, grab each mask, then start the thread that runs
 * `read_events`. `Impl` is filled in before that thread starts, so both threads share it without a
 * lock. The destructor stops the thread through an eventfd before it touches the connection again,
 * and it also cleans up after a `grab` that failed halfway.
 */
#include "platform/shell/global_shortcut.h"

#include <xcb/xcb.h>
// The XKB header names a member `explicit`, a C++ keyword.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fmt/format.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

#include "common/text.h"
#include "platform/main_loop.h"
#include "platform/thread_name.h"

namespace tolmare::platform {

namespace {

constexpr std::uint32_t keysym_num_lock = 0xff7f;
constexpr std::uint8_t bad_access = 10;

// Keysyms of letters and digits are their ASCII codes.
std::uint32_t upper_keysym(std::uint32_t lower) { return lower >= 'a' && lower <= 'z' ? lower - 'a' + 'A' : lower; }

// XCB replies come from malloc, so they are released with `free`; a null reply is held as an empty
// pointer and nothing is freed.
template <class T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <class T>
Reply<T> reply(T* raw) {
    return Reply<T>(raw, &std::free);
}

// What the server's current mapping says; empty or zero fields also result when a request gets no
// reply.
struct KeyboardMap {
    std::vector<xcb_keycode_t> key;       // keycodes that carry the shortcut's key
    std::uint16_t num_lock = 0;           // modifier mask of Num Lock; 0 when it has none
};

KeyboardMap read_keyboard_map(xcb_connection_t* c, std::uint32_t keysym) {
    KeyboardMap map;
    const xcb_setup_t* setup = xcb_get_setup(c);
    const int count = setup->max_keycode - setup->min_keycode + 1;
    auto mapping = reply(xcb_get_keyboard_mapping_reply(
        c, xcb_get_keyboard_mapping(c, setup->min_keycode, static_cast<std::uint8_t>(count)), nullptr));
    // The empty key list makes `grab` report that the key is not on the keyboard.
    if (!mapping) return map;
    const int per = mapping->keysyms_per_keycode;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(mapping.get());
    std::vector<xcb_keycode_t> num_lock_keys;
    for (int i = 0; i < count; ++i)
        for (int j = 0; j < per; ++j) {
            // The table holds `per` keysyms for each keycode, row after row from `min_keycode`.
            // For "r" both 0x72 and 0x52 match, in whichever column they stand; the break lists a
            // keycode once even if it carries both.
            const xcb_keysym_t sym = syms[i * per + j];
            const auto code = static_cast<xcb_keycode_t>(setup->min_keycode + i);
            if (sym == keysym || sym == upper_keysym(keysym)) {
                map.key.push_back(code);
                break;
            }
            if (sym == keysym_num_lock) num_lock_keys.push_back(code);
        }
    auto modifiers = reply(xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr));
    if (!modifiers) return map;
    const int per_modifier = modifiers->keycodes_per_modifier;
    const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(modifiers.get());
    // One row per modifier, and the row number is its bit: Num Lock found in row 4 (Mod2) gives 1
    // << 4 = 16. Unused slots hold keycode 0, which must not count as a match.
    for (int m = 0; m < 8; ++m)
        for (int k = 0; k < per_modifier; ++k)
            for (xcb_keycode_t code : num_lock_keys)
                if (code != 0 && codes[m * per_modifier + k] == code) map.num_lock = static_cast<std::uint16_t>(1u << m);
    return map;
}

// Asks the server to send a held key as presses without releases in between.
void ask_detectable_autorepeat(xcb_connection_t* c) {
    const xcb_query_extension_reply_t* xkb = xcb_get_extension_data(c, &xcb_xkb_id);
    if (!xkb || !xkb->present) return;
    // The server expects this version handshake before other XKB requests from a client.
    auto used = reply(xcb_xkb_use_extension_reply(
        c, xcb_xkb_use_extension(c, XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION), nullptr));
    if (!used || !used->supported) return;
    // Passed twice: once as the flag to change, once as its new value. Without it a held key
    // arrives as release and press pairs, each of which `KeyRepeatFilter` would let through.
    const std::uint32_t flag = XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT;
    auto set = reply(xcb_xkb_per_client_flags_reply(
        c, xcb_xkb_per_client_flags(c, XCB_XKB_ID_USE_CORE_KBD, flag, flag, 0, 0, 0), nullptr));
}

}  // namespace

// Each pass takes the part up to the next "+"; the part after the last one must be the key.
// "Ctrl+Alt+R" gives modifiers 4 | 8 = 12 and keysym 0x72. "Ctrl+" leaves an empty last part and
// is an error.
Result<Accelerator> parse_accelerator(std::string_view text) {
    Accelerator acc;
    std::size_t start = 0;
    for (;;) {
        const std::size_t plus = text.find('+', start);
        // Without a further "+", `plus` is npos and the huge length is clamped by `substr` to the
        // rest of the text.
        const std::string part = text::ascii_lower(text::trim(text.substr(start, plus - start)));
        if (plus == std::string_view::npos) {
            if (part.size() != 1 || !((part[0] >= 'a' && part[0] <= 'z') || (part[0] >= '0' && part[0] <= '9')))
                return Error(fmt::format("sneltoets \"{}\" niet te lezen: geen letter of cijfer als toets", text));
            acc.keysym = static_cast<std::uint32_t>(part[0]);
            return acc;
        }
        if (part == "ctrl" || part == "control")
            acc.modifiers |= XCB_MOD_MASK_CONTROL;
        else if (part == "alt")
            acc.modifiers |= XCB_MOD_MASK_1;
        else if (part == "shift")
            acc.modifiers |= XCB_MOD_MASK_SHIFT;
        else if (part == "super")
            acc.modifiers |= XCB_MOD_MASK_4;
        else
            return Error(fmt::format("sneltoets \"{}\" niet te lezen: onbekende modificatietoets \"{}\"", text, part));
        start = plus + 1;
    }
}

struct GlobalShortcut::Impl {
    xcb_connection_t* conn = nullptr;
    xcb_window_t root = 0;
    xcb_keycode_t keycode = 0;
    std::vector<std::uint16_t> grabbed;  // modifier masks held
    int stop_fd = -1;
    std::thread thread;
    std::shared_ptr<std::function<void(KeyState)>> on_key;

    // Needs `conn`, `root` and `keycode` as they were when the masks were grabbed. Clearing the
    // list makes a second call harmless, as when `grab` fails and the destructor follows.
    void ungrab_all() {
        for (std::uint16_t mask : grabbed) xcb_ungrab_key(conn, keycode, root, mask);
        grabbed.clear();
        xcb_flush(conn);
    }

    // Body of the worker thread; ends when the connection breaks, poll fails or `stop_fd` becomes
    // readable.
    void read_events() {
        set_thread_name("tolmare-sneltoets");
        KeyRepeatFilter filter;
        pollfd fds[2] = {{xcb_get_file_descriptor(conn), POLLIN, 0}, {stop_fd, POLLIN, 0}};
        for (;;) {
            // Drain the queue before sleeping: XCB may already have read events off the socket
            // while waiting for replies, and poll would not report those.
            while (xcb_generic_event_t* ev = xcb_poll_for_event(conn)) {
                // The top bit only marks events made with SendEvent; the rest is the type.
                const std::uint8_t type = ev->response_type & 0x7f;
                if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE) {
                    const auto* key = reinterpret_cast<xcb_key_press_event_t*>(ev);
                    const KeyState state = type == XCB_KEY_PRESS ? KeyState::pressed : KeyState::released;
                    // The closure shares ownership of the callback, so one still queued when the
                    // shortcut is destroyed does not point at freed memory.
                    if (key->detail == keycode && filter.accept(state))
                        post_to_main([cb = on_key, state] { (*cb)(state); });
                }
                std::free(ev);
            }
            // The display is gone: the grab went with it.
            if (xcb_connection_has_error(conn)) return;
            if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
            if (fds[1].revents) return;
        }
    }
};

GlobalShortcut::GlobalShortcut() : impl_(std::make_unique<Impl>()) {}

GlobalShortcut::~GlobalShortcut() {
    Impl& d = *impl_;
    if (d.thread.joinable()) {
        const std::uint64_t one = 1;
        if (::write(d.stop_fd, &one, sizeof one) < 0) {
        }
        // The thread uses the connection and `stop_fd`, so it must have ended before either is
        // closed.
        d.thread.join();
    }
    if (d.conn) {
        d.ungrab_all();
        xcb_disconnect(d.conn);
    }
    if (d.stop_fd >= 0) close(d.stop_fd);
}

Result<std::unique_ptr<GlobalShortcut>> GlobalShortcut::grab(std::string_view accelerator,
                                                             std::function<void(KeyState)> on_key,
                                                             std::optional<std::string> display) {
    auto acc = parse_accelerator(accelerator);
    if (!acc) return std::move(acc).error();
    if (!display) {
        const char* env = std::getenv("DISPLAY");
        if (!env || !*env) return Error("geen X-beeldscherm (DISPLAY is niet gezet)");
        display = env;
    }

    std::unique_ptr<GlobalShortcut> shortcut(new GlobalShortcut());
    Impl& d = *shortcut->impl_;
    int screen_number = 0;
    // `xcb_connect` returns an object even on failure, so the error is asked for separately and
    // the destructor disconnects on every early return.
    d.conn = xcb_connect(display->c_str(), &screen_number);
    if (xcb_connection_has_error(d.conn)) return Error(fmt::format("X-beeldscherm {} niet bereikbaar", *display));
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(d.conn));
    for (int i = 0; i < screen_number && screens.rem; ++i) xcb_screen_next(&screens);
    if (!screens.rem) return Error(fmt::format("X-beeldscherm {} heeft geen scherm {}", *display, screen_number));
    d.root = screens.data->root;

    const KeyboardMap map = read_keyboard_map(d.conn, acc->keysym);
    if (map.key.empty()) return Error(fmt::format("de toets van {} staat niet op het toetsenbord", accelerator));
    // Only the first matching keycode is grabbed, and `read_events` compares against the same one.
    d.keycode = map.key.front();
    ask_detectable_autorepeat(d.conn);

    std::vector<std::uint16_t> masks;
    // A grab matches the modifier state exactly, so each lock state needs its own. With modifiers
    // 12 and Num Lock at 16 the masks are 12, 28, 14 and 30; with no Num Lock modifier the
    // duplicates drop out, leaving 12 and 14.
    for (std::uint16_t lock : {std::uint16_t{0}, std::uint16_t{XCB_MOD_MASK_LOCK}})
        for (std::uint16_t num : {std::uint16_t{0}, map.num_lock}) {
            const auto mask = static_cast<std::uint16_t>(acc->modifiers | lock | num);
            if (std::find(masks.begin(), masks.end(), mask) == masks.end()) masks.push_back(mask);
        }
    for (std::uint16_t mask : masks) {
        const xcb_void_cookie_t cookie =
            xcb_grab_key_checked(d.conn, 1, d.root, mask, d.keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        // Waits for the server's verdict on this one grab; null means it was granted. One refusal
        // gives back the masks already held, so the shortcut works in all lock states or not at
        // all.
        if (auto err = reply(xcb_request_check(d.conn, cookie))) {
            const bool taken = err->error_code == bad_access;
            d.ungrab_all();
            if (taken) return Error("de toetscombinatie is al in gebruik door een ander programma");
            return Error(fmt::format("X-fout {} bij het vastleggen van de toetscombinatie", err->error_code));
        }
        d.grabbed.push_back(mask);
    }

    d.stop_fd = eventfd(0, EFD_CLOEXEC);
    if (d.stop_fd < 0) return Error::from_errno(errno).context("sneltoets: eventfd");
    d.on_key = std::make_shared<std::function<void(KeyState)>>(std::move(on_key));
    try {
        // The reference stays valid because `Impl` lives on the heap and the destructor joins the
        // thread before freeing it.
        d.thread = std::thread([&d] { d.read_events(); });
    } catch (const std::system_error& e) {
        return Error(e.what()).context("sneltoets: draad starten");
    }
    return shortcut;
}

}  // namespace tolmare::platform
