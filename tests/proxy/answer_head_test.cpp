// The answer heads the gateway writes by hand, byte for byte against what Beast's serializer
// makes of the same response, built the way the gateway built it before.

#include <gtest/gtest.h>

#include "proxy/answer_head.h"
#include "proxy/beast.h"

namespace tolmare::proxy {
namespace {

namespace http = boost::beast::http;

// Builds the expected head with Beast itself. No value means that Beast refused a field by
// throwing, which has to match a false from write_answer_head.
std::optional<std::string> beast_head(const AnswerHead& head, const std::vector<Header>& server_headers) {
    http::response<http::empty_body> res;
    try {
        res.result(static_cast<unsigned>(head.status));
        // insert adds a line even when the name is already there, so both Set-Cookie values
        // survive. The set calls below replace instead, which is how a rewritten Location takes
        // the place of the server's "/oud".
        for (const auto& h : answer_headers_to_page(server_headers)) res.insert(h.name, h.value);
        if (*head.location) res.set(http::field::location, **head.location);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // The head holds a pointer to an optional, hence one star to test it and two to read it. With
    // an origin, the gateway's three values replace those of the server; without one, whatever
    // answer_headers_to_page let through stays.
    if (*head.origin) {
        res.erase(http::field::access_control_allow_origin);
        res.erase(http::field::vary);
        res.erase(http::field::access_control_expose_headers);
        res.set(http::field::access_control_allow_origin, **head.origin);
        res.set(http::field::vary, "Origin");
        res.set(http::field::access_control_expose_headers, bsv(exposed_headers));
    }
    // The version must be set before keep_alive, which looks at it: HTTP/1.1 (11) needs a
    // Connection header only to close, HTTP/1.0 (10) only to stay open.
    res.version(head.version);
    res.chunked(head.chunked);
    res.keep_alive(head.keep_alive);
    http::response_serializer<http::empty_body> sr{res};
    // Makes the serializer hand out the head apart from the body, so the loop can stop once the
    // head is complete.
    sr.split(true);
    std::string out;
    boost::beast::error_code ec;
    while (!sr.is_header_done() && !ec)
        sr.next(ec, [&](boost::beast::error_code&, const auto& buffers) {
            for (const auto b : boost::beast::buffers_range_ref(buffers))
                out.append(static_cast<const char*>(b.data()), b.size());
            // Reports the bytes as taken. Without it, next would offer the same buffers again and
            // the loop would not end.
            sr.consume(boost::beast::buffer_bytes(buffers));
        });
    return out;
}

TEST(AnswerHead, IsWhatBeastWouldHaveWrittenForEveryKindOfAnswer) {
    // One list with the awkward inputs together: names in mixed case, a repeated name, headers
    // about the connection itself, white space round a value, an empty value and a line break
    // inside one.
    const std::vector<Header> mixed = {
        {"Server", "zolk"},
        {"Connection", "keep-alive"},
        {"Content-Type", "text/plain"},
        {"Set-Cookie", "a=1"},
        {"Keep-Alive", "timeout=5"},
        {"content-length", "12"},
        {"Transfer-Encoding", "chunked"},
        {"Set-Cookie", "b=2"},
        {"vary", "Accept-Encoding"},
        {"Access-Control-Allow-Origin", "*"},
        {"access-control-allow-credentials", "true"},
        {"X-Tolmare-Bestandsnaam", "verslag.pdf"},
        {"X-Spaties", "  rond \t"},
        {"X-Leeg", ""},
        {"X-Regeleinde", "a\r\nb"},
        {"location", "/oud"},
    };
    // These optionals must outlive the cases, which store only their addresses.
    const std::optional<std::string> none;
    const std::optional<std::string> page = "tolmare://localhost";
    const std::optional<std::string> moved = "/p/abc/nieuw";
    // Both sides of Beast's limit. It keeps field offsets in 16 bits and counts two separator
    // characters with a name or value, so 65533 + 2 = 65535 still fits and 65534 does not.
    const std::vector<Header> long_value = {{"X-Lang", std::string(65533, 'x')}};
    const std::vector<Header> too_long_value = {{"X-Lang", std::string(65534, 'x')}};
    const std::vector<Header> too_long_name = {{std::string(65534, 'X'), "1"}};
    struct Case {
        const char* name;
        AnswerHead head;
        const std::vector<Header>* headers;
    };
    // The head's values are status, version, chunked, keep-alive, the rewritten Location and the
    // page's origin.
    const std::vector<Case> cases = {
        {"chunked, kept", {200, 11, true, true, &none, &none}, &mixed},
        {"chunked, closing, from the page's origin", {200, 11, true, false, &none, &page}, &mixed},
        {"HTTP/1.0, to the end of the connection", {200, 10, false, false, &none, &page}, &mixed},
        {"HTTP/1.0 without a body, kept", {204, 10, false, true, &none, &none}, &mixed},
        {"not modified", {304, 11, false, true, &none, &page}, &mixed},
        {"a redirect rewritten", {302, 11, true, true, &moved, &page}, &mixed},
        {"a Location outside a redirect", {201, 11, true, true, &none, &none}, &mixed},
        {"an error status", {503, 11, true, true, &none, &page}, &mixed},
        {"a status without a name", {299, 11, true, true, &none, &none}, &mixed},
        {"an interim status", {103, 11, false, true, &none, &none}, &mixed},
        {"the longest value a head takes", {200, 11, true, true, &none, &none}, &long_value},
        {"a value too long", {200, 11, true, true, &none, &page}, &too_long_value},
        {"a name too long", {200, 11, true, true, &none, &none}, &too_long_name},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting with text already in the buffer shows that the writer appends to it and, when
        // it fails, leaves exactly that text.
        std::string out = "voor";
        const bool written = write_answer_head(out, c.head, *c.headers);
        const auto expected = beast_head(c.head, *c.headers);
        // Both sides must first agree on whether the head can be written at all. After a failure
        // on both, the comparison below expects just "voor".
        ASSERT_EQ(written, expected.has_value());
        EXPECT_EQ(out, "voor" + expected.value_or("")) << "and nothing is left behind when it fails";
    }
}

}  // namespace
}  // namespace tolmare::proxy
