// The front panel's HTTP requests and the choice of their answers.
#include "korva_sim/panel/panel_http.h"

#include <time.h>

#include <array>
#include <boost/beast/websocket/rfc6455.hpp>
#include <cinttypes>
#include <cstdio>

#include "korva_sim/pages/web_assets.h"

namespace korva_sim {

namespace {

namespace http = boost::beast::http;

// The files the panel serves (the others built in are the tour's).
constexpr std::string_view kServed[] = {
    "panel.html",          "panel.js",    "pictures.js",  "korva.css",
    "transport-socket.js", "favicon.svg", "parameters.js"};

constexpr std::array<std::string_view, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::string_view view(boost::beast::string_view s) {
    return {s.data(), s.size()};
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
        s.remove_suffix(1);
    }
    return s;
}

// Decimal digits, all of them, to a number below 2^63; nothing for anything else.
std::optional<std::uint64_t> parse_decimal(std::string_view s) {
    if (s.empty() || s.size() > 18) {
        return std::nullopt;
    }
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return v;
}

// Digits of exactly `s`'s length, for the fields of a date.
std::optional<int> parse_field(std::string_view s) {
    auto v = parse_decimal(s);
    return v ? std::optional<int>(static_cast<int>(*v)) : std::nullopt;
}

// Whether a tag of If-None-Match matches ours, comparing weakly (W/ ignored).
bool weak_match(std::string_view list, std::string_view etag) {
    while (!list.empty()) {
        const std::size_t comma = list.find(',');
        std::string_view tag = trim(list.substr(0, comma));
        list = comma == list.npos ? std::string_view() : list.substr(comma + 1);
        if (tag == "*") {
            return true;
        }
        if (tag.starts_with("W/")) {
            tag.remove_prefix(2);
        }
        if (tag == etag) {
            return true;
        }
    }
    return false;
}

// Whether an If-Range value names this very file: its strong entity tag, or its exact
// modification date.
bool if_range_holds(std::string_view value, const SiteFileInfo& file, std::string_view etag) {
    value = trim(value);
    if (value.starts_with('"') || value.starts_with("W/")) {
        return value == etag;
    }
    const auto date = parse_http_date(value);
    return date && *date == file.mtime_s;
}

}  // namespace

bool panel_host_allowed(std::string_view host, const PanelEndpoint& endpoint) {
    std::size_t colon = host.rfind(':');
    if (colon == host.npos || host.substr(colon + 1) != std::to_string(endpoint.port)) {
        return false;
    }
    std::string name(host.substr(0, colon));
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']') {
        name = name.substr(1, name.size() - 2);
    }
    if (name == "localhost") {
        return endpoint.address.is_loopback();
    }
    boost::system::error_code ec;
    const boost::asio::ip::address named = boost::asio::ip::make_address(name, ec);
    if (ec) {
        return false;  // a name, which could point anywhere (DNS rebinding)
    }
    return endpoint.address.is_unspecified() || named == endpoint.address;
}

PanelAnswer choose_panel_answer(const PanelRequestHeader& request, const PanelEndpoint& endpoint,
                                bool site) {
    using Kind = PanelAnswer::Kind;
    PanelAnswer answer;
    const std::string_view host = view(request[http::field::host]);
    if (!panel_host_allowed(host, endpoint)) {
        answer.kind = Kind::unknown_host;
        return answer;
    }
    // Origin form only: an absolute URI, an authority or "*" names nothing of ours.
    const std::string_view target = view(request.target());
    if (!target.starts_with('/')) {
        answer.kind = Kind::bad_target;
        return answer;
    }
    const std::string_view path = target.substr(0, target.find('?'));
    if (boost::beast::websocket::is_upgrade(request)) {
        const bool own = view(request[http::field::origin]) == "http://" + std::string(host);
        answer.kind = own ? Kind::websocket : Kind::foreign_origin;
        return answer;
    }
    if (request.method() != http::verb::get && request.method() != http::verb::head) {
        answer.kind = Kind::not_allowed;
        return answer;
    }
    answer.head = request.method() == http::verb::head;
    const std::string_view name = path == "/" ? std::string_view("panel.html") : path.substr(1);
    answer.name = name;
    for (std::string_view served : kServed) {
        if (name == served) {
            answer.asset = find_web_asset(name);
            answer.kind = answer.asset != nullptr ? Kind::panel_file : Kind::not_found;
            return answer;
        }
    }
    answer.kind = site && site_name_allowed(name) ? Kind::site_file : Kind::not_found;
    return answer;
}

ByteRange parse_byte_range(std::string_view value, std::uint64_t size) {
    ByteRange whole{ByteRange::Kind::whole, 0, size};
    value = trim(value);
    constexpr std::string_view kUnit = "bytes=";
    if (value.size() < kUnit.size()) {
        return whole;
    }
    for (std::size_t i = 0; i < kUnit.size(); i++) {
        const char c = value[i];
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != kUnit[i]) {
            return whole;
        }
    }
    const std::string_view bounds = trim(value.substr(kUnit.size()));
    const std::size_t dash = bounds.find('-');
    if (dash == bounds.npos || bounds.find(',') != bounds.npos) {
        return whole;  // malformed, or several ranges: the whole file, as is allowed
    }
    const std::string_view from = trim(bounds.substr(0, dash));
    const std::string_view to = trim(bounds.substr(dash + 1));
    const ByteRange none{ByteRange::Kind::unsatisfiable, 0, 0};
    if (from.empty()) {
        // The last N bytes.
        const auto n = parse_decimal(to);
        if (!n) {
            return whole;
        }
        if (*n == 0 || size == 0) {
            return none;
        }
        const std::uint64_t length = std::min(*n, size);
        return {ByteRange::Kind::part, size - length, length};
    }
    const auto first = parse_decimal(from);
    const auto last = to.empty() ? std::optional<std::uint64_t>(UINT64_MAX) : parse_decimal(to);
    if (!first || !last || *last < *first) {
        return whole;
    }
    if (*first >= size) {
        return none;
    }
    const std::uint64_t end = std::min(*last, size - 1);
    return {ByteRange::Kind::part, *first, end - *first + 1};
}

std::string http_date(std::int64_t seconds) {
    const time_t t = static_cast<time_t>(seconds);
    struct tm tm {};
    if (::gmtime_r(&t, &tm) == nullptr) {
        return {};
    }
    char text[40];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT",
                  std::string(kDays[static_cast<std::size_t>(tm.tm_wday) % 7]).c_str(), tm.tm_mday,
                  std::string(kMonths[static_cast<std::size_t>(tm.tm_mon) % 12]).c_str(),
                  tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return text;
}

std::optional<std::int64_t> parse_http_date(std::string_view text) {
    // "Sun, 06 Nov 1994 08:49:37 GMT"
    text = trim(text);
    if (text.size() != 29 || text.substr(3, 2) != ", " || text[7] != ' ' || text[11] != ' ' ||
        text[16] != ' ' || text[19] != ':' || text[22] != ':' || text.substr(25) != " GMT") {
        return std::nullopt;
    }
    int month = -1;
    for (std::size_t m = 0; m < kMonths.size(); m++) {
        if (text.substr(8, 3) == kMonths[m]) {
            month = static_cast<int>(m);
        }
    }
    const auto day = parse_field(text.substr(5, 2));
    const auto year = parse_field(text.substr(12, 4));
    const auto hour = parse_field(text.substr(17, 2));
    const auto minute = parse_field(text.substr(20, 2));
    const auto second = parse_field(text.substr(23, 2));
    if (month < 0 || !day || !year || !hour || !minute || !second || *day < 1 || *day > 31 ||
        *hour > 23 || *minute > 59 || *second > 60) {
        return std::nullopt;
    }
    struct tm tm {};
    tm.tm_year = *year - 1900;
    tm.tm_mon = month;
    tm.tm_mday = *day;
    tm.tm_hour = *hour;
    tm.tm_min = *minute;
    tm.tm_sec = *second;
    return static_cast<std::int64_t>(::timegm(&tm));
}

std::string site_etag(const SiteFileInfo& file) {
    char tag[96];
    std::snprintf(tag, sizeof tag, "\"%" PRIx64 "-%" PRIx64 ".%" PRIx64 "-%" PRIx64 "\"", file.size,
                  static_cast<std::uint64_t>(file.mtime_s),
                  static_cast<std::uint64_t>(file.mtime_ns), file.inode);
    return tag;
}

SiteAnswer answer_site_request(const PanelRequestHeader& request, const SiteFileInfo& file) {
    const SiteAnswer whole{http::status::ok, 0, file.size, site_etag(file)};
    const std::string& etag = whole.etag;
    const SiteAnswer not_modified{http::status::not_modified, 0, 0, etag};
    // If-None-Match decides alone when it is there; If-Modified-Since only without it.
    const auto none_match = request.find(http::field::if_none_match);
    if (none_match != request.end()) {
        if (weak_match(view(none_match->value()), etag)) {
            return not_modified;
        }
    } else if (const auto since = request.find(http::field::if_modified_since);
               since != request.end()) {
        const auto date = parse_http_date(view(since->value()));
        if (date && file.mtime_s <= *date) {
            return not_modified;
        }
    }
    const auto range = request.find(http::field::range);
    if (range == request.end()) {
        return whole;
    }
    const auto if_range = request.find(http::field::if_range);
    if (if_range != request.end() && !if_range_holds(view(if_range->value()), file, etag)) {
        return whole;
    }
    const ByteRange bytes = parse_byte_range(view(range->value()), file.size);
    switch (bytes.kind) {
        case ByteRange::Kind::part:
            return {http::status::partial_content, bytes.first, bytes.length, etag};
        case ByteRange::Kind::unsatisfiable:
            return {http::status::range_not_satisfiable, 0, 0, etag};
        case ByteRange::Kind::whole:
            break;
    }
    return whole;
}

}  // namespace korva_sim
