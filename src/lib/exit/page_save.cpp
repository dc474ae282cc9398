/*
 * Lets an exiting thread wait, within a limit, for the page's answer and for saves still being
 * written. PageSave matches answers to numbered requests; SavesUnderway counts live handles. Each
 * wakes its waiters after a change made under its lock.
 */
#include "lib/exit/page_save.h"

#include <nlohmann/json.hpp>

#include "common/log.h"
#include "lib/app/app.h"

namespace tolmare::lib {

bool PageSave::request(const std::function<void(std::uint64_t)>& ask, std::chrono::milliseconds limit) {
    std::uint64_t number = 0;
    {
        std::lock_guard guard(lock_);
        number = ++asked_;
    }
    // Called without the lock, so an answer can come in during the call; the wait below tests its
    // condition first and misses nothing.
    ask(number);
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, limit, [&] { return answered_ >= number; });
}

void PageSave::answered(std::uint64_t number) {
    {
        std::lock_guard guard(lock_);
        // With 3 asked and 1 answered, 4 and 1 are ignored, while 3 also releases request 2.
        if (number > asked_ || number <= answered_) return;
        answered_ = number;
    }
    changed_.notify_all();
}

PageSave& page_save() {
    static PageSave one;
    return one;
}

std::shared_ptr<void> SavesUnderway::hold() {
    {
        std::lock_guard guard(lock_);
        ++underway_;
    }
    // The pointer is null, but a shared_ptr given a deleter still runs it when the last copy goes.
    // The handle therefore tests as false while it counts.
    return std::shared_ptr<void>(nullptr, [this](void*) {
        {
            std::lock_guard guard(lock_);
            --underway_;
        }
        changed_.notify_all();
    });
}

bool SavesUnderway::wait_none(std::chrono::milliseconds limit) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, limit, [&] { return underway_ == 0; });
}

SavesUnderway& saves_underway() {
    static SavesUnderway one;
    return one;
}

void let_saves_underway_finish(std::chrono::milliseconds limit) {
    if (!saves_underway().wait_none(limit))
        log::warn(log::Target::lib, "een bewaaropdracht van de pagina liep na {} ms nog; ga door", limit.count());
}

bool give_page_its_save(App& app, std::chrono::milliseconds limit) {
    if (!app.shell()) return false;
    const bool answered =
        page_save().request([&app](std::uint64_t n) { app.emit(page_save_event, {{"verzoek", n}}); }, limit);
    if (!answered)
        log::warn(log::Target::lib, "de pagina bevestigde het bewaren niet binnen {} ms; ga door", limit.count());
    // Runs after a timeout too, so the two limits add up: by default at most about 6 seconds.
    let_saves_underway_finish();
    return answered;
}

}  // namespace tolmare::lib
