// The front panel's web server on its own network thread.
#include "korva_sim/panel/panel_server.h"

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <deque>
#include <set>
#include <stdexcept>
#include <thread>

#include "bounded_queue.h"
#include "korva_sim/pages/web_assets.h"
#include "korva_sim/panel/panel_inbox.h"
#include "korva_sim/panel/site_files.h"

namespace korva_sim {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

constexpr std::size_t kQueueToPages = 256;    // messages from the board not yet sent out
constexpr std::size_t kPageBacklog = 200;     // messages a page may fall behind (about 2 s)
constexpr std::size_t kMaxPages = 8;          // open WebSockets
constexpr std::size_t kHistoryBytes = 65536;  // console text kept for a page that connects
constexpr int kSocketSendBuffer = 262144;     // bytes the system holds for a page, so that a
                                              // stalled one shows in its backlog soon
constexpr auto kRequestTimeout = std::chrono::seconds(10);
constexpr auto kAcceptPause = std::chrono::milliseconds(200);  // after a failed accept
// The files the panel serves (the others built in are the tour's).
constexpr std::string_view kServed[] = {
    "panel.html",          "panel.js",    "pictures.js",  "korva.css",
    "transport-socket.js", "favicon.svg", "parameters.js"};

struct Outgoing {
    std::string data;
    bool binary = false;
    std::string console;
};

class WsSession;

std::string_view view(beast::string_view s) {
    return {s.data(), s.size()};
}

}  // namespace

struct PanelServer::Impl {
    explicit Impl(std::size_t key_backlog) : inbox(key_backlog) {}
    net::io_context ioc{1};
    tcp::acceptor acceptor{ioc};
    net::steady_timer accept_pause{ioc};
    net::ip::address address;
    std::uint16_t port = 0;
    std::string site;      // folder of static files served beside the panel's own, or empty
    std::string greeting;  // sent to each page as it connects, or empty
    BoundedQueue<Outgoing> to_pages{kQueueToPages};
    PanelInbox inbox;
    std::atomic<bool> drain_posted{false};
    std::thread thread;

    // Network thread only.
    std::set<std::shared_ptr<WsSession>> pages;
    std::string history;

    bool host_allowed(std::string_view host) const;
    bool origin_allowed(std::string_view origin, std::string_view host) const {
        return origin == "http://" + std::string(host);
    }
    void accept();
    void drain();
};

namespace {

// One open page: messages out in order, commands in.
class WsSession : public std::enable_shared_from_this<WsSession> {
  public:
    WsSession(tcp::socket&& socket, PanelServer::Impl& server)
        : ws_(std::move(socket)), server_(server) {}

    void start(http::request<http::string_body> request) {
        beast::error_code ignored;
        beast::get_lowest_layer(ws_).socket().set_option(
            net::socket_base::send_buffer_size(kSocketSendBuffer), ignored);
        ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        ws_.read_message_max(kPanelMaxCommand);
        ws_.async_accept(request, [self = shared_from_this()](beast::error_code ec) {
            if (ec) {
                return;
            }
            self->id_ = self->server_.inbox.open();
            self->open_ = true;
            self->server_.pages.insert(self);
            if (!self->server_.greeting.empty()) {
                self->send(std::make_shared<Outgoing>(Outgoing{self->server_.greeting, false, {}}));
            }
            self->send(std::make_shared<Outgoing>(
                Outgoing{panel_history_message(self->server_.history), false, {}}));
            self->read();
        });
    }

    void send(std::shared_ptr<const Outgoing> message) {
        if (closed_) {
            return;
        }
        if (queue_.size() >= kPageBacklog) {
            close();  // too slow: dropped rather than holding messages without end
            return;
        }
        queue_.push_back(std::move(message));
        if (queue_.size() == 1) {
            write();
        }
    }

    // Tells the page how many of its keys were dropped, when that has changed.
    void tell_dropped() {
        if (dropped_ != told_) {
            told_ = dropped_;
            send(std::make_shared<Outgoing>(
                Outgoing{"{\"dropped\":" + std::to_string(dropped_) + "}", false, {}}));
        }
    }

    void close() {
        if (closed_) {
            return;
        }
        closed_ = true;
        queue_.clear();
        // A page that goes away with SW1 held lets go of it.
        if (open_) {
            server_.inbox.close(id_);
        }
        beast::get_lowest_layer(ws_).close();
        server_.pages.erase(shared_from_this());
    }

  private:
    void read() {
        ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec) {
                self->close();
                return;
            }
            if (self->ws_.got_text()) {
                std::string text = beast::buffers_to_string(self->buffer_.data());
                if (auto command = parse_panel_command(text)) {
                    if (!self->server_.inbox.push(self->id_, *command)) {
                        self->dropped_++;  // more keys than the console line carries
                    }
                }
            }
            self->buffer_.consume(self->buffer_.size());
            self->read();
        });
    }

    void write() {
        const Outgoing& message = *queue_.front();
        ws_.binary(message.binary);
        ws_.async_write(net::buffer(message.data),
                        [self = shared_from_this()](beast::error_code ec, std::size_t) {
                            if (ec) {
                                self->close();
                                return;
                            }
                            self->queue_.pop_front();
                            if (!self->queue_.empty()) {
                                self->write();
                            }
                        });
    }

    websocket::stream<beast::tcp_stream> ws_;
    // One message at a time (at most kPanelMaxCommand bytes; Beast reads the socket through a
    // fixed buffer of its own), then dropped or handed on: what a page sends is never kept
    // here beyond the message being read, however fast it comes.
    beast::flat_buffer buffer_;
    std::deque<std::shared_ptr<const Outgoing>> queue_;
    bool closed_ = false;
    bool open_ = false;  // the WebSocket is open and `id_` names it in the inbox
    PanelInbox::PageId id_ = 0;
    std::uint64_t dropped_ = 0;  // keys dropped, and the count the page was last told
    std::uint64_t told_ = 0;
    PanelServer::Impl& server_;
};

// One HTTP connection: one request, answered, then closed (or handed to a WebSocket).
class HttpSession : public std::enable_shared_from_this<HttpSession> {
  public:
    HttpSession(tcp::socket&& socket, PanelServer::Impl& server)
        : stream_(std::move(socket)), server_(server) {}

    void start() {
        parser_.emplace();
        parser_->header_limit(8192);
        parser_->body_limit(4096);
        stream_.expires_after(kRequestTimeout);
        http::async_read(stream_, buffer_, *parser_,
                         [self = shared_from_this()](beast::error_code ec, std::size_t) {
                             if (!ec) {
                                 self->answer(self->parser_->release());
                             }
                         });
    }

  private:
    void answer(http::request<http::string_body> request) {
        const std::string host(request[http::field::host]);
        if (!server_.host_allowed(host)) {
            return respond(http::status::forbidden, "text/plain", "unknown Host\n");
        }
        if (websocket::is_upgrade(request)) {
            if (!server_.origin_allowed(view(request[http::field::origin]), host)) {
                return respond(http::status::forbidden, "text/plain", "foreign Origin\n");
            }
            if (server_.pages.size() >= kMaxPages) {
                return respond(http::status::service_unavailable, "text/plain",
                               "too many pages open\n");
            }
            stream_.expires_never();
            std::make_shared<WsSession>(stream_.release_socket(), server_)
                ->start(std::move(request));
            return;
        }
        if (request.method() != http::verb::get && request.method() != http::verb::head) {
            return respond(http::status::method_not_allowed, "text/plain", "GET only\n");
        }
        std::string_view target = view(request.target());
        if (target == "/") {
            target = "/panel.html";
        }
        const WebAsset* asset = nullptr;
        for (std::string_view name : kServed) {
            if (target.starts_with("/") && target.substr(1) == name) {
                asset = find_web_asset(name);
            }
        }
        if (asset == nullptr) {
            return respond_site_file(target, request.method() == http::verb::head);
        }
        respond(http::status::ok, web_content_type(asset->name), asset->data,
                request.method() == http::verb::head);
    }

    // A file of the site folder, by its name (without the query).
    void respond_site_file(std::string_view target, bool head) {
        std::string_view name = target.substr(1, target.find('?') - 1);
        if (auto file = read_site_file(server_.site, name)) {
            return respond(http::status::ok, web_content_type(name), *file, head);
        }
        respond(http::status::not_found, "text/plain", "not found\n");
    }

    void respond(http::status status, std::string_view type, std::string_view body,
                 bool head = false) {
        response_.result(status);
        response_.version(11);
        response_.set(http::field::content_type, std::string(type));
        response_.set(http::field::cache_control, "no-store");
        response_.set("X-Content-Type-Options", "nosniff");
        response_.keep_alive(false);
        response_.body() = head ? std::string() : std::string(body);
        response_.content_length(body.size());
        http::async_write(stream_, response_,
                          [self = shared_from_this()](beast::error_code, std::size_t) {
                              beast::error_code ignored;
                              self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
                          });
    }

    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    http::response<http::string_body> response_;
    PanelServer::Impl& server_;
};

}  // namespace

bool PanelServer::Impl::host_allowed(std::string_view host) const {
    // host:port, the port ours; an IPv6 literal in brackets.
    std::size_t colon = host.rfind(':');
    if (colon == host.npos || host.substr(colon + 1) != std::to_string(port)) {
        return false;
    }
    std::string name(host.substr(0, colon));
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']') {
        name = name.substr(1, name.size() - 2);
    }
    if (name == "localhost") {
        return address.is_loopback();
    }
    beast::error_code ec;
    net::ip::address named = net::ip::make_address(name, ec);
    if (ec) {
        return false;  // a name, which could point anywhere (DNS rebinding)
    }
    return address.is_unspecified() || named == address;
}

// A failed accept other than a connection given up before it was taken (out of descriptors,
// above all: the connection stays pending, and taking it again at once would fail at once)
// waits a while before the next, serving the connections already open meanwhile.
void PanelServer::Impl::accept() {
    acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
        if (ec == net::error::operation_aborted) {
            return;
        }
        if (!ec) {
            std::make_shared<HttpSession>(std::move(socket), *this)->start();
        }
        if (ec && ec != net::error::connection_aborted) {
            accept_pause.expires_after(kAcceptPause);
            accept_pause.async_wait([this](beast::error_code wait_ec) {
                if (!wait_ec) {
                    accept();
                }
            });
            return;
        }
        accept();
    });
}

void PanelServer::Impl::drain() {
    drain_posted = false;
    while (auto message = to_pages.pop()) {
        history += message->console;
        if (history.size() > kHistoryBytes) {
            history.erase(0, history.size() - kHistoryBytes);
        }
        auto shared = std::make_shared<const Outgoing>(std::move(*message));
        // A page may close while it is sent to: iterate over a copy.
        auto pages_now = pages;
        for (const auto& page : pages_now) {
            page->send(shared);
            if (!shared->binary) {
                page->tell_dropped();
            }
        }
    }
}

PanelServer::PanelServer(const std::string& bind, std::uint16_t port, std::size_t key_backlog,
                         std::string site, std::string greeting)
    : impl_(std::make_unique<Impl>(key_backlog)) {
    impl_->site = std::move(site);
    impl_->greeting = std::move(greeting);
    beast::error_code ec;
    impl_->address = net::ip::make_address(bind, ec);
    if (ec) {
        throw std::runtime_error("--panel-bind " + bind + ": not an IP address");
    }
    tcp::endpoint endpoint(impl_->address, port);
    impl_->acceptor.open(endpoint.protocol(), ec);
    if (!ec) {
        impl_->acceptor.set_option(net::socket_base::reuse_address(true), ec);
        impl_->acceptor.bind(endpoint, ec);
    }
    if (!ec) {
        impl_->acceptor.listen(net::socket_base::max_listen_connections, ec);
    }
    if (ec) {
        throw std::runtime_error("front panel: cannot listen on " + bind + " port " +
                                 std::to_string(port) + ": " + ec.message());
    }
    impl_->port = impl_->acceptor.local_endpoint().port();
    impl_->accept();
    impl_->thread = std::thread([this] { impl_->ioc.run(); });
}

PanelServer::~PanelServer() {
    net::post(impl_->ioc, [this] {
        beast::error_code ignored;
        impl_->acceptor.close(ignored);
        impl_->accept_pause.cancel();
        auto pages_now = impl_->pages;
        for (const auto& page : pages_now) {
            page->close();
        }
        impl_->ioc.stop();
    });
    impl_->thread.join();
}

std::string PanelServer::url() const {
    std::string host = impl_->address.is_v6() ? "[" + impl_->address.to_string() + "]"
                                              : impl_->address.to_string();
    return "http://" + host + ":" + std::to_string(impl_->port) + "/";
}

bool PanelServer::publish(std::string message, bool binary, std::string console) {
    if (!impl_->to_pages.push(Outgoing{std::move(message), binary, std::move(console)})) {
        return false;
    }
    if (!impl_->drain_posted.exchange(true)) {
        net::post(impl_->ioc, [this] { impl_->drain(); });
    }
    return true;
}

std::optional<PlacedKey> PanelServer::next_key(const PanelClock& clock) {
    return impl_->inbox.next_key(clock);
}

std::vector<PlacedSw1> PanelServer::take_sw1(const PanelClock& clock) {
    return impl_->inbox.take_sw1(clock);
}

}  // namespace korva_sim
