#include "platform/http_client.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <curl/curl.h>
#include <mutex>
#include <poll.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <utility>

#include "common/text.h"
#include "platform/http_shared.h"

namespace tolmare::platform::http {

struct Client::Impl {
    ClientSettings settings;
    std::string ca_blob;  // the one trusted certificate, re-encoded as PEM
};

namespace {

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// PEM_read_bio_X509 queues nothing when the text holds no certificate at all.
std::string openssl_error_text() { return shared::openssl_error_text("geen certificaat gevonden"); }

// Only the first certificate of the text is trusted, even when it holds a whole bundle.
Result<std::string> first_certificate_pem(const std::string& pem) {
    ERR_clear_error();
    std::unique_ptr<BIO, decltype(&BIO_free)> in(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())),
                                                 &BIO_free);
    if (!in) return Error(openssl_error_text()).context("CA-certificaat lezen");
    std::unique_ptr<X509, decltype(&X509_free)> cert(PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr),
                                                     &X509_free);
    if (!cert) return Error(openssl_error_text()).context("CA-certificaat lezen");
    std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), &BIO_free);
    if (!out || PEM_write_bio_X509(out.get(), cert.get()) != 1)
        return Error(openssl_error_text()).context("CA-certificaat lezen");
    char* data = nullptr;
    const long len = BIO_get_mem_data(out.get(), &data);
    return std::string(data, static_cast<std::size_t>(len));
}

std::optional<std::string> find_header(const std::vector<Header>& headers, std::string_view name) {
    for (const auto& h : headers)
        if (text::equal_ignoring_ascii_case(h.name, name)) return h.value;
    return std::nullopt;
}

using shared::has_header;

std::string_view trim_ows(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

bool is_tls_code(CURLcode code) {
    switch (code) {
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_USE_SSL_FAILED:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_SHUTDOWN_FAILED:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CLIENTCERT:
            return true;
        default:
            return false;
    }
}

// True for a plain http URL to 127.0.0.1, an error for one to any other host. Every other URL
// (https, or one the parser refuses) is false and left to libcurl, which then allows https alone.
Result<bool> plain_loopback_url(const std::string& url) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), &curl_url_cleanup);
    if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return false;
    char* scheme = nullptr;
    char* host = nullptr;
    const bool plain = curl_url_get(u.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK && std::string_view(scheme) == "http";
    curl_free(scheme);
    if (!plain) return false;
    std::string h;
    if (curl_url_get(u.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK) h = host;
    curl_free(host);
    if (h != "127.0.0.1") return Error("gewone http alleen naar 127.0.0.1, niet naar '" + h + "'");
    return true;
}

// Puts the system's authorities and the client's own one into the connection's store; libcurl
// calls it for every new TLS connection, after it has set up the context.
CURLcode add_system_authorities(CURL*, void* ssl_ctx, void* pem_ptr) {
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
    if (X509_STORE_set_default_paths(store) != 1) return CURLE_SSL_CACERT_BADFILE;
    const auto& pem = *static_cast<const std::string*>(pem_ptr);
    if (!pem.empty()) {
        std::unique_ptr<BIO, decltype(&BIO_free)> in(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())),
                                                     &BIO_free);
        std::unique_ptr<X509, decltype(&X509_free)> cert(
            in ? PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr) : nullptr, &X509_free);
        if (!cert || X509_STORE_add_cert(store, cert.get()) != 1) return CURLE_SSL_CACERT_BADFILE;
    }
    ERR_clear_error();
    return CURLE_OK;
}

}  // namespace

Result<Client> Client::build(ClientSettings settings) {
    global_init();
    auto impl = std::make_shared<Impl>();
    if (settings.trust == Trust::pinned || (settings.trust == Trust::system && !settings.ca_pem.empty())) {
        auto blob = first_certificate_pem(settings.ca_pem);
        if (!blob) return std::move(blob).error();
        impl->ca_blob = std::move(*blob);
    }
    impl->settings = std::move(settings);
    return Client(std::move(impl));
}

const ClientSettings& Client::settings() const { return impl_->settings; }
const std::string& Client::authority_pem() const { return impl_->ca_blob; }

std::optional<std::string> ResponseHead::header(std::string_view name) const { return find_header(headers, name); }
std::optional<std::string> Response::header(std::string_view name) const { return find_header(headers, name); }

struct Session::State {
    Client client;
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    char errbuf[CURL_ERROR_SIZE] = {};
    bool configured = false;  // the options that every request shares are set
    // The header lines of the last request; the next one with the same headers reuses them.
    std::vector<Header> header_source;
    bool header_list_for_body = false;
    curl_slist* header_list = nullptr;

    // Per transfer.
    const Request* request = nullptr;
    const Handlers* handlers = nullptr;
    ResponseHead head;
    bool head_started = false;
    bool head_done = false;
    bool connected = false;
    bool callback_stop = false;
    bool too_large = false;
    bool resend_refused = false;  // libcurl was about to send a send_once request again
    int sends = 0;                // connections the request was about to go out on
    std::uint64_t body_bytes = 0;

    // What libcurl asks to be woken for: the sockets it waits on and its timer. The transfer
    // waits on these alone, so that libcurl need not look at its sockets itself.
    std::vector<pollfd> watched;
    std::vector<pollfd> ready;  // the copy handed to poll
    std::optional<std::chrono::steady_clock::time_point> timer;

    explicit State(Client c) : client(std::move(c)) {
        global_init();
        multi = curl_multi_init();
        easy = curl_easy_init();
        if (multi) {
            curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &State::on_socket);
            curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
            curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &State::on_timer);
            curl_multi_setopt(multi, CURLMOPT_TIMERDATA, this);
        }
    }
    ~State() {
        if (easy) curl_easy_cleanup(easy);
        curl_slist_free_all(header_list);
        if (multi) curl_multi_cleanup(multi);
    }

    // Called before the request goes out on a connection; a second call is libcurl's own
    // retry after a kept-open connection closed without an answer.
    static int on_prereq(void* self_ptr, char*, char*, int, int) {
        auto& self = *static_cast<State*>(self_ptr);
        self.connected = true;
        if (++self.sends > 1 && self.request->send_once) {
            self.resend_refused = true;
            return CURL_PREREQFUNC_ABORT;
        }
        return CURL_PREREQFUNC_OK;
    }

    static int on_socket(CURL*, curl_socket_t socket, int what, void* self_ptr, void*) {
        auto& watched = static_cast<State*>(self_ptr)->watched;
        auto at = std::find_if(watched.begin(), watched.end(), [&](const pollfd& p) { return p.fd == socket; });
        if (what == CURL_POLL_REMOVE) {
            if (at != watched.end()) watched.erase(at);
            return 0;
        }
        const short events = static_cast<short>(((what & CURL_POLL_IN) ? POLLIN : 0) | ((what & CURL_POLL_OUT) ? POLLOUT : 0));
        if (at == watched.end())
            watched.push_back({socket, events, 0});
        else
            at->events = events;
        return 0;
    }

    static int on_timer(CURLM*, long timeout_ms, void* self_ptr) {
        auto& timer = static_cast<State*>(self_ptr)->timer;
        if (timeout_ms < 0)
            timer.reset();
        else
            timer = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        return 0;
    }

    static std::size_t on_header(char* data, std::size_t size, std::size_t n, void* self_ptr) {
        auto& self = *static_cast<State*>(self_ptr);
        const std::size_t len = size * n;
        if (self.head_done) return len;  // trailers of a chunked body
        const std::string_view line(data, len);
        if (line.starts_with("HTTP/")) {
            self.head = ResponseHead{};
            self.head_started = true;
            const auto sp = line.find(' ');
            if (sp != line.npos) {
                int status = 0;
                for (std::size_t i = sp + 1; i < line.size() && i < sp + 4 && line[i] >= '0' && line[i] <= '9'; ++i)
                    status = status * 10 + (line[i] - '0');
                self.head.status = status;
            }
            return len;
        }
        if (!self.head_started) return len;
        if (line == "\r\n" || line == "\n") {
            if (self.head.status >= 100 && self.head.status < 200) {
                self.head_started = false;  // an interim answer; the real one follows
                return len;
            }
            self.head_done = true;
            if (self.announces_too_much()) {
                self.too_large = true;
                return 0;
            }
            if (self.handlers->on_head && !self.handlers->on_head(self.head)) {
                self.callback_stop = true;
                return 0;
            }
            return len;
        }
        if ((line.front() == ' ' || line.front() == '\t') && !self.head.headers.empty()) {
            auto& last = self.head.headers.back().value;
            last += ' ';
            last += trim_ows(line);
            return len;
        }
        const auto colon = line.find(':');
        if (colon == line.npos) return len;
        self.head.headers.push_back(
            Header{std::string(line.substr(0, colon)), std::string(trim_ows(line.substr(colon + 1)))});
        return len;
    }

    static std::size_t on_write(char* data, std::size_t size, std::size_t n, void* self_ptr) {
        auto& self = *static_cast<State*>(self_ptr);
        const std::size_t len = size * n;
        self.body_bytes += len;
        const std::size_t max = self.client.settings().max_body;
        if (max != 0 && self.body_bytes > max) {
            self.too_large = true;
            return CURL_WRITEFUNC_ERROR;
        }
        if (self.handlers->on_body && !self.handlers->on_body(std::string_view(data, len))) {
            self.callback_stop = true;
            return CURL_WRITEFUNC_ERROR;
        }
        return len;
    }

    static std::size_t on_read(char* buffer, std::size_t size, std::size_t n, void* self_ptr) {
        auto& self = *static_cast<State*>(self_ptr);
        const auto& reader = std::get<BodyReader>(self.request->body);
        const auto got = reader.read(buffer, size * n);
        if (!got) {
            self.callback_stop = true;
            return CURL_READFUNC_ABORT;
        }
        return std::min(*got, size * n);
    }

    // The head announces a body longer than the client takes.
    bool announces_too_much() const {
        const std::size_t max = client.settings().max_body;
        const auto length = head.header("Content-Length");
        if (max == 0 || !length || length->empty() || length->size() > 19 ||
            length->find_first_not_of("0123456789") != length->npos)
            return false;
        return std::stoull(*length) > max;
    }

    // Where driving a transfer ended: libcurl's result, or a stop of ours before it came.
    enum class Stop { none, cancelled, head_timeout };
    struct Ending {
        std::optional<CURLcode> done;
        Stop stop = Stop::none;
    };

    // One transfer: set up, run, then its head or the error it came to.
    Status configure(const Request& to_send, const Handlers& callbacks);
    Ending drive();
    Result<ResponseHead> classify(const Ending& ending);
    // The options every request of the session shares, set before its first one.
    void share_options();

    Error failure(CURLcode code) const;
};

Error Session::State::failure(CURLcode code) const {
    std::string cause = errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_easy_strerror(code));
    Error e(std::move(cause));
    if (resend_refused) {
        e = Error("verbinding gesloten zonder antwoord; verzoek niet opnieuw verzonden");
    } else if (too_large) {
        e = Error("antwoord groter dan " + std::to_string(client.settings().max_body) + " bytes");
        e.mark<Cancelled>().mark<BodyTooLarge>();
    } else if (callback_stop) {
        e = Error("overdracht afgebroken");
        e.mark<Cancelled>();
    } else if (code == CURLE_OPERATION_TIMEDOUT) {
        e.mark<TimedOut>();
    } else if (code == CURLE_COULDNT_CONNECT) {
        long os_errno = 0;
        curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &os_errno);
        if (os_errno == ETIMEDOUT)
            e.mark<TimedOut>();
        else
            e.mark<ConnectFailed>();
    } else if (code == CURLE_COULDNT_RESOLVE_HOST) {
        e.mark<HostNotFound>();
    } else if (code == CURLE_PEER_FAILED_VERIFICATION) {
        // A chain that fails verification fails the handshake, and libcurl records OpenSSL's
        // verdict. The name is checked after a good handshake; when that fails the verdict
        // is still OK, or libcurl's own "not yet verified" (1).
        long verify = -1;
        curl_easy_getinfo(easy, CURLINFO_SSL_VERIFYRESULT, &verify);
        if (verify == X509_V_OK || verify == X509_V_ERR_UNSPECIFIED || verify == X509_V_ERR_HOSTNAME_MISMATCH ||
            verify == X509_V_ERR_IP_ADDRESS_MISMATCH)
            e.mark<NameMismatch>();
        else
            e.mark<TlsFailed>();
    } else if (is_tls_code(code)) {
        e.mark<TlsFailed>();
    }
    if (!connected) e.mark<BeforeConnection>();
    return e;
}

// Resets the transfer's state and sets the request's options; fails before anything is sent.
Status Session::State::configure(const Request& to_send, const Handlers& callbacks) {
    if (auto checked = shared::check_headers(to_send.headers); !checked) return std::move(checked).error();
    if (!multi || !easy) return Error("libcurl kon niet starten").context("verzoek opbouwen");
    if (client.settings().plain_http_to_loopback) {
        // Plain http to anything but 127.0.0.1 is refused before anything is sent.
        if (auto loopback = plain_loopback_url(to_send.url); !loopback)
            return std::move(loopback).error().context("verzoek opbouwen");
    }

    request = &to_send;
    handlers = &callbacks;
    head = ResponseHead{};
    head_started = head_done = connected = callback_stop = too_large = resend_refused = false;
    sends = 0;
    body_bytes = 0;
    errbuf[0] = '\0';

    // What every request of the session shares is set once: the handle keeps it, and its open
    // connections, from one request to the next.
    if (!configured) {
        configured = true;
        share_options();
    }

    curl_easy_setopt(easy, CURLOPT_URL, to_send.url.c_str());
    // Back to a plain GET first (no body, no upload, no other method), then this request's.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, nullptr);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(-1));
    curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(-1));
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, nullptr);
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    const bool has_body = !std::holds_alternative<std::monostate>(to_send.body);
    if (to_send.method == "HEAD") {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (const auto* text = std::get_if<std::string>(&to_send.body)) {
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, text->data());
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(text->size()));
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, to_send.method.c_str());
    } else if (const auto* reader = std::get_if<BodyReader>(&to_send.body)) {
        curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
        if (reader->length)
            curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(*reader->length));
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, to_send.method.c_str());
    } else if (to_send.method != "GET") {
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, to_send.method.c_str());
    }

    if (!header_list || header_source != to_send.headers || has_body != header_list_for_body) {
        curl_slist_free_all(header_list);
        header_list = nullptr;
        auto add_line = [this](const std::string& line) {
            header_list = curl_slist_append(header_list, line.c_str());
        };
        for (const auto& h : to_send.headers) add_line(h.value.empty() ? h.name + ";" : h.name + ": " + h.value);
        // "Name:" tells libcurl to leave out a header it would add of its own accord.
        if (!has_header(to_send.headers, "Expect")) add_line("Expect:");
        if (has_body && !has_header(to_send.headers, "Content-Type")) add_line("Content-Type:");
        header_source = to_send.headers;
        header_list_for_body = has_body;
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, header_list);
    }

    return {};
}

void Session::State::share_options() {
    const ClientSettings& settings = client.settings();
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // Plain http is allowed only where the settings say so, and configure checks every such
    // URL for 127.0.0.1.
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, settings.plain_http_to_loopback ? "http,https" : "https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    if (!settings.environment_proxy) {
        // An empty proxy switches off the environment's proxy variables as well.
        curl_easy_setopt(easy, CURLOPT_PROXY, "");
        curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
    }
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
    if (!settings.user_agent.empty()) curl_easy_setopt(easy, CURLOPT_USERAGENT, settings.user_agent.c_str());

    // No system roots, neither the built-in file nor the directory.
    curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
    if (settings.trust == Trust::pinned) {
        const std::string& ca = client.impl_->ca_blob;
        curl_blob blob{const_cast<char*>(ca.data()), ca.size(), CURL_BLOB_COPY};
        curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    } else if (settings.trust == Trust::system) {
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &add_system_authorities);
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, &client.impl_->ca_blob);
        // The store is filled per connection; a cached one would carry it to other transfers.
        curl_easy_setopt(easy, CURLOPT_CA_CACHE_TIMEOUT, 0L);
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    } else {
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 0L);
    }

    const Limits& limits = settings.limits;
    if (limits.total.count() > 0)
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total.count()));
    if (limits.connect.count() > 0)
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
    if (limits.low_speed_bytes > 0 && limits.low_speed_time.count() > 0) {
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(limits.low_speed_bytes));
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.low_speed_time.count()));
    }

    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &State::on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &State::on_write);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy, CURLOPT_READFUNCTION, &State::on_read);
    curl_easy_setopt(easy, CURLOPT_READDATA, this);
    curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &State::on_prereq);
    curl_easy_setopt(easy, CURLOPT_PREREQDATA, this);
}

Session::State::Ending Session::State::drive() {
    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    const Limits& limits = client.settings().limits;
    const bool head_limited = limits.head.count() > 0;
    const clock::time_point head_deadline = start + limits.head;

    curl_multi_add_handle(multi, easy);
    Ending ending;
    // libcurl is driven by the events of its sockets, so that it reads and writes only what
    // is ready and looks at no socket of its own accord; a socket whose last event moved body
    // bytes is tried again at once, as more is most likely waiting.
    curl_socket_t more = CURL_SOCKET_BAD;
    for (;;) {
        int running = 0;
        const std::uint64_t before = body_bytes;
        CURLMcode mc = CURLM_OK;
        if (more != CURL_SOCKET_BAD) {
            const curl_socket_t fd = std::exchange(more, CURL_SOCKET_BAD);
            mc = curl_multi_socket_action(multi, fd, CURL_CSELECT_IN, &running);
            if (body_bytes != before) more = fd;
        } else if (timer && clock::now() >= *timer) {
            timer.reset();
            mc = curl_multi_socket_action(multi, CURL_SOCKET_TIMEOUT, 0, &running);
        } else {
            long wait_ms = 50;
            const auto now = clock::now();
            if (timer)
                wait_ms = std::min<long>(
                    wait_ms, std::chrono::ceil<std::chrono::milliseconds>(*timer - now).count());
            if (head_limited && !head_done)
                wait_ms = std::min<long>(
                    wait_ms, std::chrono::ceil<std::chrono::milliseconds>(head_deadline - now).count() + 1);
            ready = watched;
            const int n = ::poll(ready.data(), ready.size(), static_cast<int>(std::max<long>(wait_ms, 0)));
            // Nothing came: libcurl looks at its own timeouts as well, whatever its timer said.
            if (n == 0) mc = curl_multi_socket_action(multi, CURL_SOCKET_TIMEOUT, 0, &running);
            for (int i = 0; n > 0 && i < static_cast<int>(ready.size()) && mc == CURLM_OK; ++i) {
                const short got = ready[static_cast<std::size_t>(i)].revents;
                if (got == 0) continue;
                int bits = 0;
                if (got & (POLLIN | POLLHUP)) bits |= CURL_CSELECT_IN;
                if (got & POLLOUT) bits |= CURL_CSELECT_OUT;
                if (got & (POLLERR | POLLNVAL)) bits |= CURL_CSELECT_ERR;
                const curl_socket_t fd = ready[static_cast<std::size_t>(i)].fd;
                mc = curl_multi_socket_action(multi, fd, bits, &running);
                if (body_bytes != before && (bits & CURL_CSELECT_IN)) more = fd;
            }
        }
        int queued = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &queued))
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) ending.done = msg->data.result;
        if (ending.done) break;
        if (mc != CURLM_OK) {
            ending.done = CURLE_FAILED_INIT;
            std::snprintf(errbuf, sizeof errbuf, "%s", curl_multi_strerror(mc));
            break;
        }
        if (handlers->cancelled && handlers->cancelled()) {
            ending.stop = Stop::cancelled;
            break;
        }
        if (head_limited && !head_done && clock::now() >= head_deadline) {
            ending.stop = Stop::head_timeout;
            break;
        }
        // A watched socket that is gone would leave nothing to wake the transfer but its timer.
        if (std::none_of(watched.begin(), watched.end(), [&](const pollfd& p) { return p.fd == more; }))
            more = CURL_SOCKET_BAD;
    }
    // Taking the handle out mid-transfer closes its connection, which cannot be reused then.
    curl_multi_remove_handle(multi, easy);
    request = nullptr;
    return ending;
}

Result<ResponseHead> Session::State::classify(const Ending& ending) {
    if (ending.stop == Stop::cancelled) {
        Error e("overdracht afgebroken");
        e.mark<Cancelled>();
        if (!connected) e.mark<BeforeConnection>();
        return e;
    }
    if (ending.stop == Stop::head_timeout) {
        Error e("geen antwoord binnen " + std::to_string(client.settings().limits.head.count()) + " ms");
        e.mark<TimedOut>();
        if (!connected) e.mark<BeforeConnection>();
        return e;
    }
    if (*ending.done != CURLE_OK) return failure(*ending.done);
    if (!head_done) {
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        head.status = static_cast<int>(status);
    }
    return std::move(head);
}

Session::Session(Client client) : state_(std::make_unique<State>(std::move(client))) {}
Session::~Session() = default;
Session::Session(Session&&) noexcept = default;
Session& Session::operator=(Session&&) noexcept = default;

Result<ResponseHead> Session::perform(const Request& request, const Handlers& handlers) {
    State& s = *state_;
    if (auto configured = s.configure(request, handlers); !configured) return std::move(configured).error();
    return s.classify(s.drive());
}

Result<Response> fetch(const Client& client, const Request& request) {
    Session session(client);
    std::string body;
    Handlers handlers;
    handlers.on_body = [&](std::string_view piece) {
        body.append(piece);
        return true;
    };
    auto head = session.perform(request, handlers);
    if (!head) return std::move(head).error();
    return Response{head->status, std::move(head->headers), std::move(body)};
}

}  // namespace tolmare::platform::http
