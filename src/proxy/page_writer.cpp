#include "proxy/page_writer.h"

#include <chrono>
#include <fmt/format.h>

#include "platform/sockets.h"
#include "platform/thread_name.h"

namespace tolmare::proxy {

namespace {
// How often a waiting put or drain asks whether to give up.
constexpr auto give_up_check = std::chrono::milliseconds(20);
// Room beyond the limit for the piece that crosses it, so neither buffer ever grows.
constexpr std::size_t slack = 64 * 1024;
// How long bytes short of a batch wait for more before they leave anyway.
constexpr auto batch_wait = std::chrono::milliseconds(1);
// "xxxxxxxx\r\n": the head of an open chunk, filled in when it closes.
constexpr std::size_t chunk_head = 10;
}  // namespace

PageWriter::PageWriter(int socket, std::size_t batch, std::size_t limit)
    : socket_(socket), batch_(batch), limit_(limit) {
    queued_.reserve(limit_ + slack);
    thread_ = std::thread([this] {
        platform::set_thread_name("tolmare-proxy-out");
        run();
    });
}

PageWriter::~PageWriter() {
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
    }
    cancelled_.store(true);
    has_bytes_.notify_all();
    thread_.join();
}

bool PageWriter::wait(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                      const std::function<bool()>& done, const std::function<bool()>& give_up) {
    while (!failed_ && !done()) {
        if (cv.wait_for(lock, give_up_check, [&] { return failed_ || done(); })) break;
        lock.unlock();
        const bool stop = give_up();
        lock.lock();
        if (stop) return false;
    }
    return !failed_;
}

bool PageWriter::put_body(std::string_view data, bool chunked, const std::function<bool()>& give_up) {
    return data.empty() || put(data, chunked, give_up);
}

bool PageWriter::put_raw(std::string_view bytes, const std::function<bool()>& give_up) {
    return put(bytes, false, give_up);
}

bool PageWriter::put(std::string_view bytes, bool chunked, const std::function<bool()>& give_up) {
    std::unique_lock lock(mutex_);
    if (!wait(has_room_, lock, [&] { return queued_.size() < limit_; }, give_up)) return false;
    const bool wake = queued_.empty() && !writing_;
    const bool was_short = queued_.size() < batch_;
    if (chunked && open_chunk_ == std::string::npos) {
        open_chunk_ = queued_.size();
        queued_.append(chunk_head, '0');
    } else if (!chunked) {
        close_chunk();
    }
    queued_.append(bytes);
    const bool full = was_short && queued_.size() >= batch_;
    lock.unlock();
    // Waking the thread for every piece would cost more than the writing it saves.
    if (wake || full) has_bytes_.notify_one();
    return true;
}

void PageWriter::close_chunk() {
    if (open_chunk_ == std::string::npos) return;
    const std::size_t size = queued_.size() - open_chunk_ - chunk_head;
    fmt::format_to_n(queued_.data() + open_chunk_, chunk_head, "{:08x}\r\n", size);
    queued_.append("\r\n");
    open_chunk_ = std::string::npos;
}

void PageWriter::push() {
    {
        std::lock_guard lock(mutex_);
        if (queued_.empty()) return;
        pushed_ = true;
    }
    has_bytes_.notify_one();
}

bool PageWriter::drain(const std::function<bool()>& give_up) {
    std::unique_lock lock(mutex_);
    if (!queued_.empty()) {
        pushed_ = true;
        has_bytes_.notify_one();
    }
    return wait(has_room_, lock, [&] { return queued_.empty() && !writing_; }, give_up);
}

void PageWriter::run() {
    std::string sending;
    sending.reserve(limit_ + slack);
    std::unique_lock lock(mutex_);
    for (;;) {
        has_bytes_.wait(lock, [&] { return ending_ || (!failed_ && !queued_.empty()); });
        // A few bytes wait a moment for more: one write per piece would cost more than the
        // overlap gains.
        has_bytes_.wait_for(lock, batch_wait, [&] { return ending_ || pushed_ || queued_.size() >= batch_; });
        if (ending_) return;
        pushed_ = false;
        close_chunk();
        // Everything queued goes out in one write; the queue starts afresh with the spare
        // buffer, so no byte is copied twice.
        sending.swap(queued_);
        writing_ = true;
        lock.unlock();
        has_room_.notify_all();
        const bool sent = platform::send_all(socket_, sending, [this] { return cancelled_.load(); });
        sending.clear();
        lock.lock();
        writing_ = false;
        if (!sent) failed_ = true;
        has_room_.notify_all();
    }
}

}  // namespace tolmare::proxy
