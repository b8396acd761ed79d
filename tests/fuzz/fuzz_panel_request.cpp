// Fuzz target: what a page or a local client sends the front panel's server over HTTP, up to
// the choice of the answer. The bytes are parsed by Beast's request parser with the server's
// own limits; a request whose header parses gets its answer from choose_panel_answer, as the
// server chooses it, with and without a site folder, and a site file's answer to ranges and
// validators from answer_site_request. Checked: only a request naming the panel's address gets
// anything but 403; only an origin-form target gets past 400; a built-in file is one of the
// panel's own, named by the target's path alone; a site file has a plain name, the target's
// path; the WebSocket needs the page's own Origin; a site file's answer stays inside the file.
#include <boost/asio/ip/address.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "korva_sim/panel/panel_http.h"
#include "korva_sim/panel/site_files.h"

namespace {

namespace http = boost::beast::http;
namespace ks = korva_sim;
using Kind = ks::PanelAnswer::Kind;

void check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

std::string_view view(boost::beast::string_view s) {
    return {s.data(), s.size()};
}

bool is_panel_file(std::string_view name) {
    for (std::string_view own : {"panel.html", "panel.js", "parameters.js", "pictures.js",
                                 "korva.css", "transport-socket.js", "favicon.svg"}) {
        if (name == own) {
            return true;
        }
    }
    return false;
}

void check_answer(const http::request<http::string_body>& request,
                  const ks::PanelEndpoint& endpoint, bool site) {
    const ks::PanelAnswer answer = ks::choose_panel_answer(request, endpoint, site);
    const std::string_view host = view(request[http::field::host]);
    const std::string_view target = view(request.target());
    const std::string_view path = target.substr(0, target.find('?'));
    if (!ks::panel_host_allowed(host, endpoint)) {
        check(answer.kind == Kind::unknown_host);
        return;
    }
    check(answer.kind != Kind::unknown_host);
    if (!target.starts_with('/')) {
        check(answer.kind == Kind::bad_target);
        return;
    }
    switch (answer.kind) {
        case Kind::websocket:
            check(boost::beast::websocket::is_upgrade(request));
            check(view(request[http::field::origin]) == "http://" + std::string(host));
            break;
        case Kind::foreign_origin:
            check(boost::beast::websocket::is_upgrade(request));
            break;
        case Kind::panel_file:
            check(is_panel_file(answer.name));
            check(path == "/" + answer.name || (path == "/" && answer.name == "panel.html"));
            break;
        case Kind::site_file:
            check(site && ks::site_name_allowed(answer.name) && !is_panel_file(answer.name));
            check(path == "/" + answer.name);
            break;
        case Kind::not_allowed:
            check(request.method() != http::verb::get && request.method() != http::verb::head);
            break;
        case Kind::not_found:
            check(!site || !ks::site_name_allowed(path.substr(1)) || path == "/");
            break;
        case Kind::unknown_host:
        case Kind::bad_target:
            check(false);
    }
    if (answer.kind == Kind::panel_file || answer.kind == Kind::site_file) {
        check(answer.head == (request.method() == http::verb::head));
    }
}

void check_site_answer(const http::request<http::string_body>& request, std::uint64_t size) {
    const ks::SiteFileInfo file{size, 1700000000, 123456789, 42};
    const ks::SiteAnswer a = ks::answer_site_request(request, file);
    switch (a.status) {
        case http::status::ok:
            check(a.first == 0 && a.length == size);
            break;
        case http::status::partial_content:
            check(a.length > 0 && a.first < size && a.length <= size - a.first);
            break;
        case http::status::not_modified:
        case http::status::range_not_satisfiable:
            check(a.length == 0);
            break;
        default:
            check(false);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(ks::kPanelHeaderLimit);
    parser.body_limit(ks::kPanelBodyLimit);
    parser.eager(true);
    boost::beast::error_code ec;
    parser.put(boost::asio::buffer(data, size), ec);
    if (!parser.is_header_done()) {
        return 0;
    }
    const http::request<http::string_body>& request = parser.get();
    static const ks::PanelEndpoint loopback{boost::asio::ip::make_address("127.0.0.1"), 8080};
    static const ks::PanelEndpoint everywhere{boost::asio::ip::make_address("0.0.0.0"), 8080};
    static const ks::PanelEndpoint v6{boost::asio::ip::make_address("::1"), 8080};
    for (const ks::PanelEndpoint* endpoint : {&loopback, &everywhere, &v6}) {
        check_answer(request, *endpoint, true);
        check_answer(request, *endpoint, false);
    }
    for (std::uint64_t file_size : {0ULL, 1ULL, 1000ULL, 33554432ULL}) {
        check_site_answer(request, file_size);
    }
    return 0;
}
