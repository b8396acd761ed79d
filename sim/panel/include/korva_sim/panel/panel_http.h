// The front panel's HTTP requests, each parsed once into the choice of its answer: the Host
// checked (and for a WebSocket the Origin), the target taken only in origin form ("/path",
// optionally "?query") and split into its path and query, and the path mapped to one of the
// panel's own built-in files (whatever the query, whatever the site folder holds) or to a
// file of the site folder. For a site file, its answer to conditional and range requests as a
// static file server gives it: 304 for a validator that still holds, 206 for one range of
// bytes, 416 for a range past its end, 200 otherwise. Pure functions of the parsed header, so
// that the server and its fuzz target run the same code.
//
// Contexts: any thread; pure functions.
#pragma once

#include <boost/asio/ip/address.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/status.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "korva_sim/panel/site_files.h"

namespace korva_sim {

struct WebAsset;

using PanelRequestHeader = boost::beast::http::request_header<>;

// Limits of a request the panel reads: its header, and a body it never uses.
inline constexpr std::size_t kPanelHeaderLimit = 8192;
inline constexpr std::size_t kPanelBodyLimit = 4096;

// The address and port the panel listens on, which a request's Host must name.
struct PanelEndpoint {
    boost::asio::ip::address address;
    std::uint16_t port = 0;
};

// host:port with the port ours and the host our address (an IPv6 literal in brackets), or
// localhost when listening on the loopback, or any address literal when listening on all
// addresses. A name that could resolve anywhere is refused (DNS rebinding).
bool panel_host_allowed(std::string_view host, const PanelEndpoint& endpoint);

struct PanelAnswer {
    enum class Kind {
        unknown_host,    // 403
        bad_target,      // 400: not origin form
        foreign_origin,  // 403: a WebSocket from another site
        websocket,       // the page's WebSocket
        not_allowed,     // 405: neither GET nor HEAD
        panel_file,      // one of the panel's own files, by `name`
        site_file,       // the file `name` of the site folder
        not_found,       // 404
    };
    Kind kind = Kind::not_found;
    std::string name;
    const WebAsset* asset = nullptr;  // panel_file: the built-in file
    bool head = false;                // HEAD: the header alone
};

// The answer to `request`; `site`: whether a site folder is served.
PanelAnswer choose_panel_answer(const PanelRequestHeader& request, const PanelEndpoint& endpoint,
                                bool site);

// The bytes a Range header's value asks of a file of `size` bytes: all of them (no range, one
// the server ignores, such as several ranges or a unit other than bytes), one part, or none
// that exist.
struct ByteRange {
    enum class Kind { whole, part, unsatisfiable };
    Kind kind = Kind::whole;
    std::uint64_t first = 0;
    std::uint64_t length = 0;
};
ByteRange parse_byte_range(std::string_view value, std::uint64_t size);

// An HTTP date (IMF-fixdate, "Sun, 06 Nov 1994 08:49:37 GMT") and back.
std::string http_date(std::int64_t seconds);
std::optional<std::int64_t> parse_http_date(std::string_view text);

// The file's entity tag: a strong one, from its size, modification time and inode.
std::string site_etag(const SiteFileInfo& file);

// What a GET or HEAD of a site file gets: 304, 206 (with the part), 416, or 200 (the whole).
struct SiteAnswer {
    boost::beast::http::status status = boost::beast::http::status::ok;
    std::uint64_t first = 0;
    std::uint64_t length = 0;  // bytes of the body
    std::string etag;          // the file's entity tag (site_etag), for the answer's header
};
SiteAnswer answer_site_request(const PanelRequestHeader& request, const SiteFileInfo& file);

}  // namespace korva_sim
