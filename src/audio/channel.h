#pragma once
// An unbounded channel from any number of senders to one receiver. Sending never waits and
// takes no lock, so the audio callbacks can use it: a push is one atomic exchange on an
// intrusive list (Vyukov's multi-producer queue) and, when the receiver sleeps, one wake-up
// call. Only the receiver waits.
//
// The receiver learns when every sender is gone; a sender learns when the receiver is gone
// (send answers false and drops the value).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "platform/word_wait.h"

namespace tolmare::audio {

template <class T>
class Sender;
template <class T>
class Receiver;

namespace channel_detail {

template <class T>
struct Node {
    std::atomic<Node*> next{nullptr};
    std::optional<T> value;
};

template <class T>
struct Shared {
    Shared() : head(new Node<T>), tail(head.load()) {}
    ~Shared() {
        // Both ends are gone: nobody else touches the list any more.
        for (Node<T>* n = tail; n;) {
            Node<T>* next = n->next.load(std::memory_order_relaxed);
            delete n;
            n = next;
        }
    }
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;

    void push(T value) {
        auto* node = new Node<T>;
        node->value.emplace(std::move(value));
        Node<T>* prev = head.exchange(node, std::memory_order_acq_rel);
        prev->next.store(node, std::memory_order_release);
        signal_change();
    }

    // Receiver only.
    std::optional<T> pop() {
        Node<T>* next = tail->next.load(std::memory_order_acquire);
        if (!next) return std::nullopt;
        T out = std::move(*next->value);
        next->value.reset();
        delete tail;
        tail = next;
        return std::optional<T>(std::move(out));
    }

    void signal_change() {
        signal.fetch_add(1, std::memory_order_seq_cst);
        if (receiver_waiting.load(std::memory_order_seq_cst)) platform::wake_all(signal);
    }

    std::atomic<Node<T>*> head;  // producers swap in the newest node
    Node<T>* tail;               // the receiver's side: the node before the oldest value
    std::atomic<std::size_t> senders{0};
    std::atomic<bool> receiver_alive{true};
    std::atomic<bool> receiver_waiting{false};
    std::atomic<std::uint32_t> signal{0};  // changes on every push and when the last sender goes
};

}  // namespace channel_detail

template <class T>
class Sender {
public:
    Sender() = default;
    Sender(const Sender& other) : shared_(other.shared_) {
        if (shared_) shared_->senders.fetch_add(1, std::memory_order_relaxed);
    }
    Sender(Sender&& other) noexcept = default;
    Sender& operator=(Sender other) noexcept {
        std::swap(shared_, other.shared_);
        return *this;
    }
    ~Sender() { reset(); }

    // Hands `value` to the receiver; false (the value dropped) when the receiver is gone.
    bool send(T value) const {
        if (!shared_ || !shared_->receiver_alive.load(std::memory_order_acquire)) return false;
        shared_->push(std::move(value));
        return true;
    }

    void reset() {
        if (!shared_) return;
        if (shared_->senders.fetch_sub(1, std::memory_order_acq_rel) == 1) shared_->signal_change();
        shared_.reset();
    }

private:
    explicit Sender(std::shared_ptr<channel_detail::Shared<T>> shared) : shared_(std::move(shared)) {
        shared_->senders.fetch_add(1, std::memory_order_relaxed);
    }
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> make_channel();

    std::shared_ptr<channel_detail::Shared<T>> shared_;
};

template <class T>
class Receiver {
public:
    // What a wait ended with: a value, the time-out, or the knowledge that no value will come.
    struct Received {
        std::optional<T> value;
        bool disconnected = false;
    };

    Receiver() = default;
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        reset();
        shared_ = std::move(other.shared_);
        return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { reset(); }

    // The oldest waiting value, without waiting.
    std::optional<T> try_recv() { return shared_ ? shared_->pop() : std::nullopt; }

    // A value is waiting.
    bool has_value() const { return shared_ && shared_->tail->next.load(std::memory_order_acquire) != nullptr; }

    // Every sender is gone; values sent before may still be waiting.
    bool senders_gone() const { return !shared_ || shared_->senders.load(std::memory_order_acquire) == 0; }

    // Waits at most `timeout` for a value. `disconnected` is set, without a value, only once
    // every sender is gone and nothing is left to take.
    Received recv_for(std::chrono::nanoseconds timeout) {
        if (!shared_) return {std::nullopt, true};
        auto& s = *shared_;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (auto v = s.pop()) return {std::move(v), false};
            if (senders_gone()) {
                // A value sent just before the last sender left is visible by now.
                if (auto v = s.pop()) return {std::move(v), false};
                return {std::nullopt, true};
            }
            const std::uint32_t seen = s.signal.load(std::memory_order_seq_cst);
            s.receiver_waiting.store(true, std::memory_order_seq_cst);
            if (auto v = s.pop()) {
                s.receiver_waiting.store(false, std::memory_order_relaxed);
                return {std::move(v), false};
            }
            const auto left = deadline - std::chrono::steady_clock::now();
            if (left <= std::chrono::nanoseconds::zero()) {
                s.receiver_waiting.store(false, std::memory_order_relaxed);
                return {std::nullopt, senders_gone() && !has_value()};
            }
            if (!senders_gone())
                platform::wait_while_equal(s.signal, seen,
                                           std::chrono::duration_cast<std::chrono::nanoseconds>(left));
            s.receiver_waiting.store(false, std::memory_order_relaxed);
        }
    }

    void reset() {
        if (!shared_) return;
        shared_->receiver_alive.store(false, std::memory_order_release);
        shared_.reset();
    }

private:
    explicit Receiver(std::shared_ptr<channel_detail::Shared<T>> shared) : shared_(std::move(shared)) {}
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> make_channel();

    std::shared_ptr<channel_detail::Shared<T>> shared_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
    auto shared = std::make_shared<channel_detail::Shared<T>>();
    return {Sender<T>(shared), Receiver<T>(shared)};
}

}  // namespace tolmare::audio
