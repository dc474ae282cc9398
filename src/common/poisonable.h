#pragma once
// A value behind a mutex that remembers when a holder was torn down by an exception, so
// later holders can tell that the value may be half-changed. C++ mutexes have no such state.

#include <exception>
#include <mutex>

namespace tolmare {

template <class T>
class Poisonable {
public:
    class Guard {
    public:
        explicit Guard(Poisonable& owner)
            : owner_(&owner), lock_(owner.mutex_), exceptions_(std::uncaught_exceptions()) {}
        Guard(Guard&&) = default;
        ~Guard() {
            if (owner_ && lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
        }
        // The value may be inconsistent: an earlier holder left by an exception.
        bool poisoned() const { return owner_->poisoned_; }
        T& operator*() { return owner_->value_; }
        T* operator->() { return &owner_->value_; }
        void unlock() { lock_.unlock(); }

    private:
        Poisonable* owner_;
        std::unique_lock<std::mutex> lock_;
        int exceptions_;
    };

    Poisonable() = default;
    Guard lock() { return Guard(*this); }

private:
    std::mutex mutex_;
    T value_{};
    bool poisoned_ = false;  // written and read under mutex_
};

}  // namespace tolmare
