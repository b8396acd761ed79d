// The front panel's server in the test's own process, reached by WebSocket clients of Boost.Beast:
// pages that read slowly while the board publishes faster than they take it fall behind their
// backlog and are dropped while writes to them are still under way, again and again; the
// server survives it (under AddressSanitizer: without touching a message after it is gone),
// a page that keeps up gets every message, and the server ends at once.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "korva_sim/panel/panel_server.h"

namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

std::uint16_t port_of(const std::string& url) {
    // http://127.0.0.1:PORT/
    const std::size_t colon = url.rfind(':');
    return static_cast<std::uint16_t>(std::stoi(url.substr(colon + 1)));
}

// A page's WebSocket, opened as the page opens it (its Host and Origin), with a small receive
// buffer so that a page that does not read soon holds up the server's writes.
struct Page {
    net::io_context ioc;
    websocket::stream<tcp::socket> ws{ioc};

    Page(std::uint16_t port, int receive_buffer) {
        tcp::socket& socket = ws.next_layer();
        socket.open(tcp::v4());
        if (receive_buffer > 0) {
            socket.set_option(net::socket_base::receive_buffer_size(receive_buffer));
        }
        socket.connect({net::ip::make_address("127.0.0.1"), port});
        const std::string host = "127.0.0.1:" + std::to_string(port);
        ws.set_option(websocket::stream_base::decorator([host](websocket::request_type& req) {
            req.set(beast::http::field::origin, "http://" + host);
        }));
        ws.handshake(host, "/ws");
    }
};

// Reads messages until the server closes the page or `stop` is set, pausing `pause` after
// each; counts them and keeps the last text message.
struct Reader {
    std::atomic<std::size_t> messages{0};
    std::atomic<bool> closed{false};
    std::string last_text;
    std::thread thread;

    Reader(Page& page, std::chrono::microseconds pause, const std::atomic<bool>& stop) {
        thread = std::thread([this, &page, pause, &stop] {
            beast::flat_buffer buffer;
            while (!stop) {
                beast::error_code ec;
                page.ws.read(buffer, ec);
                if (ec) {
                    closed = true;
                    return;
                }
                if (page.ws.got_text()) {
                    last_text = beast::buffers_to_string(buffer.data());
                }
                buffer.consume(buffer.size());
                messages++;
                if (pause.count() > 0) {
                    std::this_thread::sleep_for(pause);
                }
            }
        });
    }
    ~Reader() {
        if (thread.joinable()) {
            thread.join();
        }
    }
};

// Publishes `count` messages as fast as the server's queue takes them: audio-sized binary
// messages, and a text message after every tenth, the last one "end".
void publish(korva_sim::PanelServer& server, std::size_t count) {
    const std::string audio(4096, 'a');
    for (std::size_t i = 0; i < count; i++) {
        const bool text = i % 10 == 9 || i + 1 == count;
        const std::string message = i + 1 == count ? "end" : text ? "{\"n\":1}" : audio;
        while (!server.publish(message, !text)) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
}

void wait_until(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

TEST(PanelServerBacklog, SlowPagesAreDroppedWhileWritesArePendingAndAFastOneGetsEverything) {
    constexpr std::size_t kMessages = 6000;
    std::atomic<bool> stop{false};
    auto server = std::make_unique<korva_sim::PanelServer>("127.0.0.1", 0, 16);
    const std::uint16_t port = port_of(server->url());
    // Seven pages that read, each more slowly than the board publishes, so that writes to them
    // complete now and then while their backlog fills; one that keeps up.
    std::vector<std::unique_ptr<Page>> slow_pages;
    std::vector<std::unique_ptr<Reader>> slow_readers;
    for (int i = 0; i < 7; i++) {
        slow_pages.push_back(std::make_unique<Page>(port, 4096));
        slow_readers.push_back(std::make_unique<Reader>(
            *slow_pages.back(), std::chrono::microseconds(300 + 150 * i), stop));
    }
    Page fast_page(port, 0);
    Reader fast(fast_page, std::chrono::microseconds(0), stop);

    publish(*server, kMessages);

    wait_until([&] { return fast.messages >= kMessages + 1; }, std::chrono::seconds(30));
    EXPECT_EQ(fast.messages, kMessages + 1) << "the history message and every one published";
    EXPECT_FALSE(fast.closed);
    EXPECT_EQ(fast.last_text, "end");
    for (std::size_t i = 0; i < slow_readers.size(); i++) {
        wait_until([&] { return slow_readers[i]->closed.load(); }, std::chrono::seconds(30));
        EXPECT_TRUE(slow_readers[i]->closed) << "slow page " << i << " was never dropped";
        EXPECT_LT(slow_readers[i]->messages, kMessages) << "slow page " << i;
    }
    // The server ends with the fast page still open; its reader then sees the close.
    const auto before = std::chrono::steady_clock::now();
    server.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
    wait_until([&] { return fast.closed.load(); }, std::chrono::seconds(10));
    EXPECT_TRUE(fast.closed);
    stop = true;
}

}  // namespace
