// The front panel's choice of answer for a request (Host, Origin, target, method) and, for a
// site file, its answer to range and conditional requests; HTTP dates both ways.
#include <gtest/gtest.h>

#include <boost/asio/ip/address.hpp>
#include <boost/beast/http.hpp>
#include <string>
#include <vector>

#include "korva_sim/panel/panel_http.h"

namespace ks = korva_sim;
namespace http = boost::beast::http;

namespace {

using Kind = ks::PanelAnswer::Kind;

const ks::PanelEndpoint kLoopback{boost::asio::ip::make_address("127.0.0.1"), 8080};

struct AnswerCase {
    const char* name;
    http::verb method;
    std::string target;
    std::string host;
    std::string origin;  // with it, a WebSocket upgrade
    bool site;
    Kind kind;
    std::string file;  // the file named, for the answers that name one
};

void PrintTo(const AnswerCase& c, std::ostream* os) {
    *os << c.name;
}

class PanelAnswer : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(PanelAnswer, IsChosenFromHostTargetAndMethod) {
    const AnswerCase& c = GetParam();
    http::request<http::string_body> request{c.method, c.target, 11};
    request.set(http::field::host, c.host);
    if (!c.origin.empty()) {
        request.set(http::field::connection, "Upgrade");
        request.set(http::field::upgrade, "websocket");
        request.set(http::field::origin, c.origin);
    }
    const ks::PanelAnswer answer = ks::choose_panel_answer(request, kLoopback, c.site);
    EXPECT_EQ(answer.kind, c.kind);
    if (c.kind == Kind::panel_file || c.kind == Kind::site_file) {
        EXPECT_EQ(answer.name, c.file);
        EXPECT_EQ(answer.head, c.method == http::verb::head);
    }
}

const std::string kHost = "127.0.0.1:8080";
const std::string kOrigin = "http://127.0.0.1:8080";

const AnswerCase kAnswerCases[] = {
    {"RootIsThePanelPage", http::verb::get, "/", kHost, "", true, Kind::panel_file, "panel.html"},
    {"RootWithAQuery", http::verb::get, "/?index.html", kHost, "", true, Kind::panel_file,
     "panel.html"},
    {"PanelScriptWithAQuery", http::verb::get, "/panel.js?v=1", kHost, "", true, Kind::panel_file,
     "panel.js"},
    {"PanelPageWithAQuery", http::verb::get, "/panel.html?x", kHost, "", true, Kind::panel_file,
     "panel.html"},
    {"StyleWithAQuery", http::verb::head, "/korva.css?1", kHost, "", true, Kind::panel_file,
     "korva.css"},
    {"SiteFileWithAQuery", http::verb::get, "/index.html?v=2", kHost, "", true, Kind::site_file,
     "index.html"},
    {"SiteFileHead", http::verb::head, "/korva.wasm", kHost, "", true, Kind::site_file,
     "korva.wasm"},
    {"NoSiteFolder", http::verb::get, "/index.html", kHost, "", false, Kind::not_found, ""},
    {"TourFileIsNotThePanels", http::verb::get, "/tour.js", kHost, "", false, Kind::not_found, ""},
    {"HiddenFile", http::verb::get, "/.hidden", kHost, "", true, Kind::not_found, ""},
    {"SubFolder", http::verb::get, "/sub/inner.js", kHost, "", true, Kind::not_found, ""},
    {"Encoded", http::verb::get, "/..%2foutside.txt", kHost, "", true, Kind::not_found, ""},
    {"DoubleSlash", http::verb::get, "//etc/passwd", kHost, "", true, Kind::not_found, ""},
    {"QueryWithoutPath", http::verb::get, "?index.html", kHost, "", true, Kind::bad_target, ""},
    {"RelativeName", http::verb::get, "index.html", kHost, "", true, Kind::bad_target, ""},
    {"AbsoluteForm", http::verb::get, "http://127.0.0.1:8080/index.html", kHost, "", true,
     Kind::bad_target, ""},
    {"Asterisk", http::verb::options, "*", kHost, "", true, Kind::bad_target, ""},
    {"Post", http::verb::post, "/index.html", kHost, "", true, Kind::not_allowed, ""},
    {"ForeignHost", http::verb::get, "/", "evil.example:8080", "", true, Kind::unknown_host, ""},
    {"OtherPort", http::verb::get, "/", "127.0.0.1:8081", "", true, Kind::unknown_host, ""},
    {"Localhost", http::verb::get, "/", "localhost:8080", "", true, Kind::panel_file, "panel.html"},
    {"NoHost", http::verb::get, "/", "", "", true, Kind::unknown_host, ""},
    {"WebSocket", http::verb::get, "/ws", kHost, kOrigin, true, Kind::websocket, ""},
    {"WebSocketWithAQuery", http::verb::get, "/ws?x", kHost, kOrigin, true, Kind::websocket, ""},
    {"WebSocketFromElsewhere", http::verb::get, "/ws", kHost, "http://evil.example", true,
     Kind::foreign_origin, ""},
    {"WebSocketNotInOriginForm", http::verb::get, "ws", kHost, kOrigin, true, Kind::bad_target, ""},
    {"WebSocketForeignHost", http::verb::get, "/ws", "evil.example:8080",
     "http://evil.example:8080", true, Kind::unknown_host, ""},
};

INSTANTIATE_TEST_SUITE_P(Requests, PanelAnswer, ::testing::ValuesIn(kAnswerCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct RangeCase {
    const char* value;
    ks::ByteRange::Kind kind;
    std::uint64_t first;
    std::uint64_t length;
};

TEST(PanelByteRange, OneRangeOfAFileOfAThousandBytes) {
    using R = ks::ByteRange::Kind;
    const RangeCase cases[] = {
        {"bytes=0-9", R::part, 0, 10},
        {"bytes=990-", R::part, 990, 10},
        {"bytes=-10", R::part, 990, 10},
        {"bytes=-5000", R::part, 0, 1000},
        {"bytes=500-99999999999", R::part, 500, 500},
        {"bytes=999-999", R::part, 999, 1},
        {" Bytes=1-2 ", R::part, 1, 2},
        {"bytes=1000-", R::unsatisfiable, 0, 0},
        {"bytes=-0", R::unsatisfiable, 0, 0},
        {"bytes=0-1,5-6", R::whole, 0, 1000},
        {"bytes=9-3", R::whole, 0, 1000},
        {"bytes=a-3", R::whole, 0, 1000},
        {"bytes=-", R::whole, 0, 1000},
        {"bytes=99999999999999999999-", R::whole, 0, 1000},
        {"items=0-9", R::whole, 0, 1000},
        {"", R::whole, 0, 1000},
    };
    for (const RangeCase& c : cases) {
        SCOPED_TRACE(c.value);
        const ks::ByteRange r = ks::parse_byte_range(c.value, 1000);
        EXPECT_EQ(r.kind, c.kind);
        EXPECT_EQ(r.first, c.first);
        EXPECT_EQ(r.length, c.length);
    }
    EXPECT_EQ(ks::parse_byte_range("bytes=0-", 0).kind, ks::ByteRange::Kind::unsatisfiable);
    EXPECT_EQ(ks::parse_byte_range("bytes=-1", 0).kind, ks::ByteRange::Kind::unsatisfiable);
}

TEST(PanelHttpDate, ReadsBackWhatItWrites) {
    EXPECT_EQ(ks::http_date(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(ks::parse_http_date("Sun, 06 Nov 1994 08:49:37 GMT"), 784111777);
    for (std::int64_t t : {0LL, 951782400LL, 1700000000LL, 4102444799LL}) {
        EXPECT_EQ(ks::parse_http_date(ks::http_date(t)), t) << t;
    }
    for (const char* bad : {"Sunday, 06-Nov-94 08:49:37 GMT", "Sun Nov  6 08:49:37 1994",
                            "Sun, 06 Nov 1994 08:49:37 UTC", "Sun, 32 Nov 1994 08:49:37 GMT",
                            "Sun, 06 Nox 1994 08:49:37 GMT", ""}) {
        EXPECT_FALSE(ks::parse_http_date(bad).has_value()) << bad;
    }
}

// A site file's answer to the validators and ranges of a request.
TEST(PanelSiteAnswer, ConditionalAndRangeRequests) {
    const ks::SiteFileInfo file{1000, 1700000000, 5, 42};
    const std::string etag = ks::site_etag(file);
    const std::string date = ks::http_date(file.mtime_s);
    struct Case {
        const char* name;
        std::vector<std::pair<http::field, std::string>> fields;
        http::status status;
        std::uint64_t first;
        std::uint64_t length;
    };
    const Case cases[] = {
        {"plain", {}, http::status::ok, 0, 1000},
        {"same tag", {{http::field::if_none_match, etag}}, http::status::not_modified, 0, 0},
        {"weak tag", {{http::field::if_none_match, "W/" + etag}}, http::status::not_modified, 0, 0},
        {"tag among others",
         {{http::field::if_none_match, "\"a\", " + etag}},
         http::status::not_modified,
         0,
         0},
        {"other tag", {{http::field::if_none_match, "\"a\""}}, http::status::ok, 0, 1000},
        {"not modified since",
         {{http::field::if_modified_since, date}},
         http::status::not_modified,
         0,
         0},
        {"modified since",
         {{http::field::if_modified_since, ks::http_date(file.mtime_s - 1)}},
         http::status::ok,
         0,
         1000},
        {"other tag wins over the date",
         {{http::field::if_none_match, "\"a\""}, {http::field::if_modified_since, date}},
         http::status::ok,
         0,
         1000},
        {"range", {{http::field::range, "bytes=10-19"}}, http::status::partial_content, 10, 10},
        {"range past the end",
         {{http::field::range, "bytes=1000-"}},
         http::status::range_not_satisfiable,
         0,
         0},
        {"range if the tag holds",
         {{http::field::range, "bytes=-1"}, {http::field::if_range, etag}},
         http::status::partial_content,
         999,
         1},
        {"range if the date holds",
         {{http::field::range, "bytes=-1"}, {http::field::if_range, date}},
         http::status::partial_content,
         999,
         1},
        {"range if another tag",
         {{http::field::range, "bytes=-1"}, {http::field::if_range, "\"a\""}},
         http::status::ok,
         0,
         1000},
        {"range if a weak tag",
         {{http::field::range, "bytes=-1"}, {http::field::if_range, "W/" + etag}},
         http::status::ok,
         0,
         1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        http::request<http::string_body> request{http::verb::get, "/f.wasm", 11};
        for (const auto& [field, value] : c.fields) {
            request.set(field, value);
        }
        const ks::SiteAnswer answer = ks::answer_site_request(request, file);
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.first, c.first);
        EXPECT_EQ(answer.length, c.length);
    }
    // The tag changes with the file.
    EXPECT_NE(ks::site_etag({1000, 1700000000, 6, 42}), etag);
    EXPECT_NE(ks::site_etag({1001, 1700000000, 5, 42}), etag);
    EXPECT_NE(ks::site_etag({1000, 1700000000, 5, 43}), etag);
}

}  // namespace
