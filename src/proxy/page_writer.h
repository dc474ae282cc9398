#pragma once
// Writes a streamed answer to the page on a thread of its own, so that reading the next piece
// from the server goes on while the last one is still being written. Between the two sits one
// bounded queue: a page that reads slowly fills it and then holds the server back, and the
// bytes in flight for one connection never exceed about twice the queue's limit.
//
// Body pieces that wait together leave as one chunk of the chunked coding: the queue holds an
// open chunk whose size is written into its head when the writer takes it (eight hexadecimal
// digits, leading zeros allowed).

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace tolmare::proxy {

class PageWriter {
public:
    // `socket` stays its owner's; the writer only sends on it. Queued bytes leave once `batch`
    // of them wait, after a moment, or at a push.
    PageWriter(int socket, std::size_t batch, std::size_t limit);
    // Gives up the write in progress (within about 20 ms, leaving the connection unusable)
    // and drops what is still queued.
    ~PageWriter();
    PageWriter(const PageWriter&) = delete;
    PageWriter& operator=(const PageWriter&) = delete;

    // Queues bytes of an answer body, in order after everything queued before; `chunked`
    // frames them in the chunked coding. While the queue is full it waits, asking `give_up`
    // now and then. False once a write has failed or `give_up` said true.
    bool put_body(std::string_view data, bool chunked, const std::function<bool()>& give_up);
    // Queues bytes as they are, after the body bytes before them (the end of a chunked body).
    bool put_raw(std::string_view bytes, const std::function<bool()>& give_up);
    // Lets what is queued leave now, however little it is.
    void push();
    // Waits until everything queued has been written; false as put_body.
    bool drain(const std::function<bool()>& give_up);

private:
    bool put(std::string_view bytes, bool chunked, const std::function<bool()>& give_up);
    void close_chunk();  // under mutex_
    void run();
    // Waits on `cv` until `done` holds; false when `give_up` says true or writing failed first.
    bool wait(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, const std::function<bool()>& done,
              const std::function<bool()>& give_up);

    const int socket_;
    const std::size_t batch_;
    const std::size_t limit_;
    std::mutex mutex_;
    std::condition_variable has_bytes_;  // for the writer thread
    std::condition_variable has_room_;   // for put and drain
    std::string queued_;                 // under mutex_
    std::size_t open_chunk_ = std::string::npos;  // under mutex_: where the open chunk's head is
    bool pushed_ = false;                // under mutex_
    bool writing_ = false;               // under mutex_: the thread holds bytes it is writing
    bool failed_ = false;                // under mutex_
    bool ending_ = false;                // under mutex_
    std::atomic<bool> cancelled_{false};
    std::thread thread_;
};

}  // namespace tolmare::proxy
