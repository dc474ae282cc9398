#pragma once
// Before the program ends ("Afsluiten", a termination signal, the end of the session) or hands
// over to an installer, the page is asked to save what the employee typed (to the device first,
// then to the Zolk) and given a bounded time to say it is done. The exit then goes on whatever
// the page did: a page that hangs or is gone never keeps the program from ending, and what the
// page had saved on the device before stays there.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace tolmare::lib {

class App;

inline constexpr const char* page_save_event = "tolmare://bewaar-nu";
inline constexpr std::chrono::milliseconds page_save_limit{3000};

// The requests and their answers: each request has the next number, and an answer releases the
// request of its number and every earlier one.
class PageSave {
public:
    // Sends a new request's number through `ask` and waits until it is answered or `limit` has
    // passed; answers whether the page answered.
    bool request(const std::function<void(std::uint64_t)>& ask, std::chrono::milliseconds limit);
    // The page's answer to request `number`; a number never asked for releases nothing.
    void answered(std::uint64_t number);

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::uint64_t asked_ = 0;
    std::uint64_t answered_ = 0;
};

// The one of the process, which the page's `pagina_bewaard` answers.
PageSave& page_save();

// The page's saves to the device (`review_bewaren`, `notitie_bewaren`) from the moment they are
// taken until they are answered. The end of the process and a handover to an installer wait for
// them, bounded: a write cut by the exit would leave the newest text behind.
class SavesUnderway {
public:
    // Counts one save until every copy of the handle is gone.
    std::shared_ptr<void> hold();
    // Waits until no save is underway or `limit` has passed; answers whether none is.
    bool wait_none(std::chrono::milliseconds limit);

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::size_t underway_ = 0;
};

SavesUnderway& saves_underway();

inline constexpr std::chrono::milliseconds saves_underway_limit{3000};

// Waits for the saves underway as above, and logs it when the bound ran out first.
void let_saves_underway_finish(std::chrono::milliseconds limit = saves_underway_limit);

// With a window: emits page_save_event with {"verzoek": number} and waits as above, then for the
// saves the page started (a page that answered late or not at all may still be writing). Without
// a window (tolmare-invoke) there is no page, and it answers false at once. Any thread but the
// main one.
bool give_page_its_save(App& app, std::chrono::milliseconds limit = page_save_limit);

}  // namespace tolmare::lib
