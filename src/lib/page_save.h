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

// With a window: emits page_save_event with {"verzoek": number} and waits as above. Without one
// (tolmare-invoke) there is no page, and it answers false at once. Any thread but the main one.
bool give_page_its_save(App& app, std::chrono::milliseconds limit = page_save_limit);

}  // namespace tolmare::lib
