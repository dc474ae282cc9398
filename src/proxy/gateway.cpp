#include "proxy/gateway.h"

#include <array>
#include <condition_variable>
#include <cstdint>
#include <fmt/format.h>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "common/log.h"
#include "platform/fiber_loop.h"
#include "platform/random.h"
#include "platform/thread_name.h"
#include "platform/sockets.h"
#include "proxy/admission.h"
#include "proxy/state.h"

namespace tolmare::proxy {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

constexpr auto accept_pause = std::chrono::milliseconds(100);
constexpr auto accept_calm = std::chrono::seconds(1);

class IntervalPacer : public RoutePacer {
public:
    explicit IntervalPacer(std::chrono::milliseconds interval)
        : interval_(interval), next_at_(std::chrono::steady_clock::now() + interval) {}

    bool next() override {
        std::unique_lock lock(mutex_);
        if (cv_.wait_until(lock, next_at_, [&] { return cancelled_; })) return false;
        next_at_ += interval_;
        return true;
    }
    void cancel() override {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
        cv_.notify_all();
    }

private:
    std::chrono::milliseconds interval_;
    std::chrono::steady_clock::time_point next_at_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool cancelled_ = false;
};

Result<std::string> make_path_token() {
    std::array<std::uint8_t, 16> bytes{};
    if (!platform::fill_random(bytes)) return Error("systeem-RNG onbeschikbaar");
    std::string token;
    token.reserve(32);
    for (const auto b : bytes) token += fmt::format("{:02x}", b);
    return token;
}

}  // namespace

std::unique_ptr<RoutePacer> pace_every(std::chrono::milliseconds interval) {
    return std::make_unique<IntervalPacer>(interval);
}

// One page connection, served by a task of the pages' loop. `socket` is its descriptor while
// the connection is open, -1 from just before its task closes it; both are read and written
// under Gateway::mutex, and `done` is set once the descriptor is closed. The task holds the
// entry too, so a connection taken away from its place ends after its entry has left the list.
struct PageTask {
    int socket = -1;
    bool done = false;
    std::unique_ptr<PagePlace> place;
};
using PageEntry = std::shared_ptr<PageTask>;

struct Gateway {
    std::shared_ptr<ProxyState> state;
    // Page connections are served as tasks of one fiber loop, written as blocking calls that
    // wait through it: their sockets belong to an Asio context that nothing runs, so that their
    // traffic does not wake the accept thread, as it would if they sat in the acceptor's own.
    asio::io_context pages_io;
    // Sets up pages_io's descriptors with the gateway's, so that no accept has to.
    tcp::socket pages_setup{pages_io};
    asio::io_context io;
    tcp::acceptor acceptor{io};
    asio::steady_timer pause{io};
    std::unique_ptr<RoutePacer> pacer;
    std::unique_ptr<platform::FiberLoop> pages_loop;
    std::thread accept_thread;
    std::thread pages_thread;
    std::thread timer_thread;

    std::mutex mutex;
    std::condition_variable page_ended;
    std::list<PageEntry> pages;  // under mutex
    bool stopped = false;         // under mutex
    bool over_limit = false;      // under mutex: connections are being refused, already said
    std::chrono::steady_clock::time_point last_refusal{};  // under mutex
    bool accept_failing = false;  // on the accept thread: accepting fails, already said
    std::chrono::steady_clock::time_point last_accept_failure{};  // on the accept thread

    ~Gateway() { stop(); }

    void accept_next() {
        acceptor.async_accept(pages_io, [this](const boost::system::error_code& ec, tcp::socket socket) {
            if (ec == asio::error::operation_aborted || state->stopping.load()) return;
            const auto now = std::chrono::steady_clock::now();
            if (ec) {
                // Mostly the process is out of descriptors, and the next tries fail alike until
                // some close: one line per episode, and a pause before each try.
                if (!accept_failing) log::warn(log::Target::proxy, "proxy: accept faalde: {}", ec.message());
                accept_failing = true;
                last_accept_failure = now;
                pause.expires_after(accept_pause);
                pause.async_wait([this](const boost::system::error_code& waited) {
                    if (!waited && !state->stopping.load()) accept_next();
                });
                return;
            }
            // While descriptors come and go, accepts that work and fail alternate: the episode
            // ends once accepting has worked for a while.
            if (now - last_accept_failure >= accept_calm) accept_failing = false;
            serve(std::move(socket));
            accept_next();
        });
    }

    void serve(tcp::socket socket) {
        // Connections that have ended leave the list before the new one is counted.
        bool admitted = true;
        {
            std::unique_lock lock(mutex);
            pages.remove_if([](const PageEntry& p) { return p->done; });
            const auto now = std::chrono::steady_clock::now();
            if (pages.size() >= max_page_connections) {
                const auto room = place_to_take();
                admitted = room.has_value();
                // One line per burst; a burst ends once connections have been taken for a while.
                if (!over_limit && admitted)
                    log::warn(log::Target::proxy, "proxy: al {} verbindingen open, de stilste gesloten om plaats te maken",
                              max_page_connections);
                if (!over_limit && !admitted)
                    log::warn(log::Target::proxy, "proxy: al {} verbindingen open, nieuwe verbindingen gesloten",
                              max_page_connections);
                over_limit = true;
                last_refusal = now;
                if (room) {
                    // The cut one ends before the new one starts, so that connections and
                    // their descriptors never pass the bound, however fast they come.
                    const PageEntry taken = **room;
                    pages.erase(*room);
                    if (taken->socket >= 0) platform::cut_connection(taken->socket);
                    page_ended.wait(lock, [&] { return taken->done; });
                }
            } else if (now - last_refusal >= accept_calm) {
                over_limit = false;
            }
        }
        if (!admitted) {
            boost::system::error_code ignored;
            socket.close(ignored);
            return;
        }
        std::lock_guard lock(mutex);
        start_page(std::move(socket));
    }

    // Under mutex: the connection that has shown the least, taken away from its place (the
    // caller cuts it); none when every connection carries a request in flight.
    std::optional<std::list<PageEntry>::iterator> place_to_take() {
        std::vector<std::list<PageEntry>::iterator> open;
        std::vector<PlaceView> views;
        for (auto it = pages.begin(); it != pages.end(); ++it) {
            open.push_back(it);
            views.push_back((*it)->place->view());
        }
        // A connection may begin a request between its view and its removal: then it stays,
        // and the next choice is made without it.
        while (const auto chosen = place_to_free(views)) {
            const auto it = open[*chosen];
            if ((*it)->place->take_away()) return it;
            views[*chosen].in_flight = true;
        }
        return std::nullopt;
    }

    // Under mutex.
    void start_page(tcp::socket socket) {
        auto page = std::make_shared<PageTask>();
        page->socket = socket.native_handle();
        page->place = std::make_unique<PagePlace>(std::chrono::steady_clock::now());
        // Shared, as a task's function must be copyable; it closes with the last holder, so a
        // task that never starts closes its socket too, and the page sees a closed connection.
        auto s = std::make_shared<tcp::socket>(std::move(socket));
        const bool started = pages_loop->spawn([this, page, shared = state, s] {
            proxy_connection(*s, *shared, *page->place);
            {
                // Unlisted before the close, so that a stop never cuts a descriptor that the
                // system has handed out anew.
                std::lock_guard done_lock(mutex);
                page->socket = -1;
            }
            // The loop lets go of it as the task ends, before another task can wait on its number.
            boost::system::error_code ec;
            s->close(ec);
            std::lock_guard done_lock(mutex);
            page->done = true;
            page_ended.notify_all();
        });
        if (started)
            pages.push_back(std::move(page));
        else
            log::warn(log::Target::proxy, "proxy: verbinding niet bediend: geen taak beschikbaar");
    }

    void stop() {
        {
            std::lock_guard lock(mutex);
            if (stopped) return;
            stopped = true;
        }
        state->stopping.store(true);
        asio::post(io, [this] {
            boost::system::error_code ec;
            acceptor.close(ec);
            pause.cancel();
        });
        if (accept_thread.joinable()) accept_thread.join();
        if (pacer) pacer->cancel();
        if (timer_thread.joinable()) timer_thread.join();

        {
            std::lock_guard lock(mutex);
            for (auto& p : pages)
                if (p->socket >= 0) platform::cut_connection(p->socket);
            pages.clear();
        }
        // Every task ends once its connection is cut or it sees the stop.
        if (pages_loop) pages_loop->stop();
        if (pages_thread.joinable()) pages_thread.join();
    }
};

ProxyHandle::ProxyHandle(std::string path_token, SocketAddress address, std::shared_ptr<Gateway> gateway)
    : path_token_(std::move(path_token)), address_(std::move(address)), gateway_(std::move(gateway)) {}

ProxyHandle::~ProxyHandle() { stop_proxy(*this); }

ProxyHandle::ProxyHandle(ProxyHandle&& other) noexcept = default;

ProxyHandle& ProxyHandle::operator=(ProxyHandle&& other) noexcept {
    if (this != &other) {
        stop_proxy(*this);
        path_token_ = std::move(other.path_token_);
        address_ = std::move(other.address_);
        gateway_ = std::move(other.gateway_);
    }
    return *this;
}

void stop_proxy(ProxyHandle& handle) {
    if (auto gateway = std::move(handle.gateway_)) gateway->stop();
}

Result<ProxyHandle> open_gateway(std::vector<Route> routes, std::optional<std::string> device_token,
                                 LaneFactory lanes, GatewayOptions options) {
    if (routes.empty()) return Error("de proxy heeft minstens één upstream nodig");
    auto token = make_path_token();
    if (!token) return std::move(token).error();

    auto gateway = std::make_shared<Gateway>();
    gateway->state = std::make_shared<ProxyState>();
    auto& state = *gateway->state;
    state.routes = std::move(routes);
    state.path_token = *token;
    state.device_token = std::move(device_token);
    state.lanes = std::move(lanes);
    state.read_head_limit = options.read_head_limit;
    state.probe_head_limit = options.probe_head_limit;
    state.head_limit = options.head_limit;
    state.stall_limit = options.stall_limit;
    state.idle_limit = options.idle_limit;

    boost::system::error_code ec;
    const tcp::endpoint loopback(asio::ip::address_v4::loopback(), options.port);
    auto& acceptor = gateway->acceptor;
    acceptor.open(loopback.protocol(), ec);
    // The port of a gateway before this one is taken again despite its closed connections.
    if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor.bind(loopback, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec == boost::system::errc::address_in_use)
        return Error::from_code(ec).context("proxy-listener binden op 127.0.0.1").mark<PortTaken>();
    if (ec) return Error::from_code(ec).context("proxy-listener binden op 127.0.0.1");
    const auto bound = acceptor.local_endpoint(ec);
    if (ec) return Error::from_code(ec).context("proxy-adres bepalen");
    SocketAddress address{bound.address().to_string(), bound.port()};

    auto loop = platform::FiberLoop::open();
    if (!loop) return std::move(loop).error().context("proxy starten");
    gateway->pages_loop = std::move(*loop);
    gateway->pacer = options.pacer ? options.pacer() : pace_every(route_reset_interval);
    gateway->pages_thread = std::thread([g = gateway.get()] {
        platform::set_thread_name("tolmare-proxy-pages");
        g->pages_loop->run();
    });
    gateway->accept_next();
    gateway->accept_thread = std::thread([g = gateway.get()] {
        platform::set_thread_name("tolmare-proxy-accept");
        g->io.run();
    });
    gateway->timer_thread = std::thread([g = gateway.get()] {
        platform::set_thread_name("tolmare-proxy-timer");
        while (g->pacer->next()) g->state->preferred_route.store(0);
    });

    log::info(log::Target::proxy, "interne verbindingslaag luistert op http://{}", address.text());
    return ProxyHandle(std::move(*token), std::move(address), std::move(gateway));
}

}  // namespace tolmare::proxy
