// The front panel's web server on its own network thread.
#include "korva_sim/panel/panel_server.h"

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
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
#include "chunk_pool.h"
#include "korva_sim/pages/web_assets.h"
#include "korva_sim/panel/panel_http.h"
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
// A request must arrive, and each piece of a response must be taken, within this time.
constexpr auto kRequestTimeout = std::chrono::seconds(10);
constexpr auto kAcceptPause = std::chrono::milliseconds(200);  // after a failed accept
// Site files go out in chunks of kChunkBytes read from their descriptor, at most kChunks of
// them held at once by all responses together (1 MiB), however many clients fetch.
constexpr std::size_t kChunks = 16;
constexpr std::size_t kChunkBytes = 65536;

struct Outgoing {
    std::string data;
    bool binary = false;
    std::string console;
};

class WsSession;

}  // namespace

struct PanelServer::Impl {
    explicit Impl(std::size_t key_backlog) : inbox(key_backlog) {}
    net::io_context ioc{1};
    tcp::acceptor acceptor{ioc};
    net::steady_timer accept_pause{ioc};
    PanelEndpoint endpoint;
    SiteFolder site;       // static files served beside the panel's own, if a folder was given
    std::string greeting;  // sent to each page as it connects, or empty
    BoundedQueue<Outgoing> to_pages{kQueueToPages};
    PanelInbox inbox;
    std::atomic<bool> drain_posted{false};
    std::thread thread;

    // Network thread only.
    std::set<std::shared_ptr<WsSession>> pages;
    std::string history;
    ChunkPool chunks{ioc, kChunks, kChunkBytes};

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
            const bool site = self->server_.site.enabled();  // the page links to it
            self->send(std::make_shared<Outgoing>(
                Outgoing{panel_history_message(self->server_.history, site), false, {}}));
            self->read();
        });
    }

    // Queues a message for the page. A page with kPageBacklog messages waiting has fallen
    // behind: it is closed (the message in flight is kept by its write until that completes).
    void send(std::shared_ptr<const Outgoing> message) {
        if (closed_) {
            return;
        }
        if (waiting_.size() >= kPageBacklog) {
            close();  // too slow: dropped rather than holding messages without end
            return;
        }
        waiting_.push_back(std::move(message));
        if (!writing_) {
            write_next();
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

    // Ends the page: its waiting messages are dropped, its keys too, and its SW1 let go of;
    // the socket's operations complete with an error and their handlers return at once.
    void close() {
        if (closed_) {
            return;
        }
        closed_ = true;
        waiting_.clear();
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
            if (self->closed_) {
                return;
            }
            if (ec) {
                self->close();
                return;
            }
            if (self->ws_.got_text() &&
                !self->server_.inbox.push_text(self->id_,
                                               beast::buffers_to_string(self->buffer_.data()))) {
                self->dropped_++;  // more keys than the console line carries
            }
            self->buffer_.consume(self->buffer_.size());
            self->read();
        });
    }

    // Writes the first waiting message; the write's handler owns it until the write is done.
    void write_next() {
        std::shared_ptr<const Outgoing> message = std::move(waiting_.front());
        waiting_.pop_front();
        writing_ = true;
        ws_.binary(message->binary);
        const net::const_buffer data = net::buffer(message->data);
        ws_.async_write(data, [self = shared_from_this(), message = std::move(message)](
                                  beast::error_code ec, std::size_t) {
            self->writing_ = false;
            if (self->closed_) {
                return;
            }
            if (ec) {
                self->close();
                return;
            }
            if (!self->waiting_.empty()) {
                self->write_next();
            }
        });
    }

    websocket::stream<beast::tcp_stream> ws_;
    // One message at a time (at most kPanelMaxCommand bytes; Beast reads the socket through a
    // fixed buffer of its own), then dropped or handed on: what a page sends is never kept
    // here beyond the message being read, however fast it comes.
    beast::flat_buffer buffer_;
    std::deque<std::shared_ptr<const Outgoing>> waiting_;  // not yet handed to a write
    bool writing_ = false;                                 // a write is under way
    bool closed_ = false;
    bool open_ = false;  // the WebSocket is open and `id_` names it in the inbox
    PanelInbox::PageId id_ = 0;
    std::uint64_t dropped_ = 0;  // keys dropped, and the count the page was last told
    std::uint64_t told_ = 0;
    PanelServer::Impl& server_;
};

// One HTTP connection: one request, answered, then closed (or handed to a WebSocket). A site
// file goes out in chunks from its descriptor, each chunk taken from the server's pool and
// given back once written; the header alone for HEAD, 304 and 416.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
  public:
    HttpSession(tcp::socket&& socket, PanelServer::Impl& server)
        : stream_(std::move(socket)), server_(server) {}

    void start() {
        parser_.emplace();
        parser_->header_limit(kPanelHeaderLimit);
        parser_->body_limit(kPanelBodyLimit);
        stream_.expires_after(kRequestTimeout);
        http::async_read(stream_, buffer_, *parser_,
                         [self = shared_from_this()](beast::error_code ec, std::size_t) {
                             if (!ec) {
                                 self->answer(self->parser_->release());
                             }
                         });
    }

  private:
    using Kind = PanelAnswer::Kind;

    void answer(http::request<http::string_body> request) {
        const PanelAnswer answer =
            choose_panel_answer(request, server_.endpoint, server_.site.enabled());
        switch (answer.kind) {
            case Kind::unknown_host:
                return respond_text(http::status::forbidden, "unknown Host\n");
            case Kind::bad_target:
                return respond_text(http::status::bad_request, "bad request target\n");
            case Kind::foreign_origin:
                return respond_text(http::status::forbidden, "foreign Origin\n");
            case Kind::websocket:
                if (server_.pages.size() >= kMaxPages) {
                    return respond_text(http::status::service_unavailable, "too many pages open\n");
                }
                stream_.expires_never();
                std::make_shared<WsSession>(stream_.release_socket(), server_)
                    ->start(std::move(request));
                return;
            case Kind::not_allowed:
                return respond_text(http::status::method_not_allowed, "GET only\n");
            case Kind::panel_file:
                return respond(http::status::ok, web_content_type(answer.asset->name),
                               answer.asset->data, answer.head);
            case Kind::site_file:
                return respond_site_file(request, answer);
            case Kind::not_found:
                break;
        }
        respond_text(http::status::not_found, "not found\n");
    }

    // The fields every answer carries.
    template <class Message>
    static void set_common(Message& m, http::status status, std::string_view type,
                           std::string_view cache) {
        m.result(status);
        m.version(11);
        m.set(http::field::content_type, std::string(type));
        m.set(http::field::cache_control, std::string(cache));
        m.set("X-Content-Type-Options", "nosniff");
        m.keep_alive(false);
    }

    void respond_text(http::status status, std::string_view text) {
        respond(status, "text/plain", text, false);
    }

    // A body that lives as long as the program: a built-in file or a fixed text.
    void respond(http::status status, std::string_view type, std::string_view body, bool head) {
        set_common(fixed_, status, type, "no-store");
        fixed_.body() =
            head ? std::span<const char>() : std::span<const char>(body.data(), body.size());
        fixed_.content_length(body.size());
        http::async_write(
            stream_, fixed_,
            [self = shared_from_this()](beast::error_code, std::size_t) { self->end(); });
    }

    // A file of the site folder, opened once and checked on its descriptor, which alone is
    // read. Browsers revalidate it (no-cache, with its validators), so that a rebuilt site
    // is seen at once.
    void respond_site_file(const http::request<http::string_body>& request,
                           const PanelAnswer& answer) {
        std::optional<SiteFile> file = server_.site.open(answer.name);
        if (!file) {
            return respond_text(http::status::not_found, "not found\n");
        }
        const SiteAnswer site = answer_site_request(request, file->info);
        set_common(file_, site.status, web_content_type(answer.name), "no-cache");
        file_.set(http::field::accept_ranges, "bytes");
        file_.set(http::field::etag, site.etag);
        file_.set(http::field::last_modified, http_date(file->info.mtime_s));
        if (site.status == http::status::partial_content) {
            file_.set(http::field::content_range, "bytes " + std::to_string(site.first) + "-" +
                                                      std::to_string(site.first + site.length - 1) +
                                                      "/" + std::to_string(file->info.size));
        } else if (site.status == http::status::range_not_satisfiable) {
            file_.set(http::field::content_range, "bytes */" + std::to_string(file->info.size));
        }
        if (site.status != http::status::not_modified) {
            file_.content_length(site.length);
        }
        file_.body().data = nullptr;
        file_.body().size = 0;
        file_.body().more = !answer.head && site.length > 0;
        if (file_.body().more) {
            fd_ = std::move(file->fd);
            offset_ = site.first;
            remaining_ = site.length;
        }
        file_writer_.emplace(file_);
        stream_.expires_after(kRequestTimeout);
        http::async_write_header(stream_, *file_writer_,
                                 [self = shared_from_this()](beast::error_code ec, std::size_t) {
                                     if (ec || !self->file_.body().more) {
                                         return ec ? self->abort() : self->end();
                                     }
                                     self->next_chunk();
                                 });
    }

    void next_chunk() {
        server_.chunks.acquire(
            [self = shared_from_this()](ChunkPool::Chunk chunk) { self->send(std::move(chunk)); });
    }

    // Reads the next piece into `chunk` and writes it. A file that has become shorter than it
    // was ends the connection: its length was promised.
    void send(ChunkPool::Chunk chunk) {
        const auto want = static_cast<std::size_t>(
            std::min<std::uint64_t>(remaining_, server_.chunks.chunk_bytes()));
        ssize_t n = 0;
        do {
            n = ::pread(fd_.get(), chunk.get(), want, static_cast<off_t>(offset_));
        } while (n < 0 && errno == EINTR);
        if (n <= 0) {
            server_.chunks.release(std::move(chunk));
            return abort();
        }
        offset_ += static_cast<std::uint64_t>(n);
        remaining_ -= static_cast<std::uint64_t>(n);
        file_.body().data = chunk.get();
        file_.body().size = static_cast<std::size_t>(n);
        file_.body().more = remaining_ > 0;
        stream_.expires_after(kRequestTimeout);
        http::async_write(stream_, *file_writer_,
                          [self = shared_from_this(), chunk = std::move(chunk)](
                              beast::error_code ec, std::size_t) mutable {
                              self->server_.chunks.release(std::move(chunk));
                              if (ec == http::error::need_buffer) {
                                  ec = {};
                              }
                              if (ec) {
                                  return self->abort();
                              }
                              if (self->file_writer_->is_done()) {
                                  return self->end();
                              }
                              self->next_chunk();
                          });
    }

    // The answer is complete: the client reads it to its end and sees the connection close.
    void end() {
        fd_.reset();
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    }

    // The answer cannot be completed: the connection goes at once.
    void abort() {
        fd_.reset();
        stream_.close();
    }

    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    http::response<http::span_body<const char>> fixed_;
    http::response<http::buffer_body> file_;
    std::optional<http::response_serializer<http::buffer_body>> file_writer_;
    UniqueFd fd_;
    std::uint64_t offset_ = 0;
    std::uint64_t remaining_ = 0;
    PanelServer::Impl& server_;
};

}  // namespace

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

// One message from the board per turn, to every page: between two, the writes that completed
// meanwhile start the next message of their pages, so that a burst from the board (after the
// process was stopped and continued, say) reaches a page that keeps up as fast as it comes
// instead of piling up in its backlog all at once.
void PanelServer::Impl::drain() {
    drain_posted = false;
    auto message = to_pages.pop();
    if (!message) {
        return;
    }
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
    if (!drain_posted.exchange(true)) {
        net::post(ioc, [this] { drain(); });
    }
}

PanelServer::PanelServer(const std::string& bind, std::uint16_t port, std::size_t key_backlog,
                         const std::string& site, std::string greeting)
    : impl_(std::make_unique<Impl>(key_backlog)) {
    if (!site.empty()) {
        impl_->site = SiteFolder(site);
    }
    impl_->greeting = std::move(greeting);
    beast::error_code ec;
    impl_->endpoint.address = net::ip::make_address(bind, ec);
    if (ec) {
        throw std::runtime_error("--panel-bind " + bind + ": not an IP address");
    }
    tcp::endpoint endpoint(impl_->endpoint.address, port);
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
    impl_->endpoint.port = impl_->acceptor.local_endpoint().port();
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
    const net::ip::address& address = impl_->endpoint.address;
    std::string host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
    return "http://" + host + ":" + std::to_string(impl_->endpoint.port) + "/";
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
