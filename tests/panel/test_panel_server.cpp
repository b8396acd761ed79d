// The front panel's server in the test's own process, reached by WebSocket clients of Boost.Beast:
// pages that read slowly while the board publishes faster than they take it fall behind their
// backlog and are dropped while writes to them are still under way, again and again; the
// server survives it (under AddressSanitizer: without touching a message after it is gone)
// and ends at once. A page that keeps up gets every message of bursts such as the board's
// after the process was stopped and continued.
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

// Publishes `count` messages of `bytes` as fast as the server's queue takes them, as the board
// does when it catches up: binary messages, a text message after every tenth, the last one
// "end". With `fast`, after every `burst` messages it waits until that page has them all.
void publish(korva_sim::PanelServer& server, std::size_t count, std::size_t bytes,
             std::size_t burst = 0, const std::atomic<std::size_t>* fast = nullptr) {
    const std::string audio(bytes, 'a');
    for (std::size_t i = 0; i < count; i++) {
        const bool text = i % 10 == 9 || i + 1 == count;
        const std::string message = i + 1 == count ? "end" : text ? "{\"n\":1}" : audio;
        while (!server.publish(message, !text)) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        if (fast != nullptr && (i + 1) % burst == 0) {
            // The history message came first.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            while (*fast < i + 2 && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
            if (*fast < i + 2) {
                return;  // it fell behind: what it got says so
            }
        }
    }
}

void wait_until(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Rounds of eight pages that read, each more slowly than the board publishes, so that writes
// to them complete now and then while their backlog fills and they are dropped.
TEST(PanelServerBacklog, SlowPagesAreDroppedWhileWritesToThemArePending) {
    auto server = std::make_unique<korva_sim::PanelServer>("127.0.0.1", 0, 16);
    const std::uint16_t port = port_of(server->url());
    for (int round = 0; round < 20; round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::atomic<bool> stop{false};
        std::vector<std::unique_ptr<Page>> pages;
        std::vector<std::unique_ptr<Reader>> readers;
        for (int i = 0; i < 8; i++) {
            pages.push_back(std::make_unique<Page>(port, 4096));
            readers.push_back(std::make_unique<Reader>(
                *pages.back(), std::chrono::microseconds(50 + 50 * i), stop));
        }
        for (const auto& reader : readers) {
            wait_until([&] { return reader->messages >= 1; }, std::chrono::seconds(10));
        }

        publish(*server, 2000, 4096);

        for (std::size_t i = 0; i < readers.size(); i++) {
            wait_until([&] { return readers[i]->closed.load(); }, std::chrono::seconds(30));
            ASSERT_TRUE(readers[i]->closed) << "slow page " << i << " was never dropped";
        }
        stop = true;
    }
    const auto before = std::chrono::steady_clock::now();
    server.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
}

// Bursts of 250 messages, each as fast as the queue takes them, that fit in the buffers of
// the page's socket: the page gets them all, and sees the close when the server ends.
TEST(PanelServerBacklog, APageThatKeepsUpGetsEveryMessageOfBursts) {
    constexpr std::size_t kMessages = 5000;
    std::atomic<bool> stop{false};
    auto server = std::make_unique<korva_sim::PanelServer>("127.0.0.1", 0, 16);
    Page page(port_of(server->url()), 0);
    Reader reader(page, std::chrono::microseconds(0), stop);
    // The page is among the server's pages once it has its history message.
    wait_until([&] { return reader.messages >= 1; }, std::chrono::seconds(10));
    ASSERT_EQ(reader.messages, 1u) << "no history message";

    publish(*server, kMessages, 1024, 250, &reader.messages);

    wait_until([&] { return reader.messages >= kMessages + 1; }, std::chrono::seconds(30));
    EXPECT_EQ(reader.messages, kMessages + 1) << "the history message and every one published";
    EXPECT_FALSE(reader.closed);
    EXPECT_EQ(reader.last_text, "end");
    server.reset();
    wait_until([&] { return reader.closed.load(); }, std::chrono::seconds(10));
    EXPECT_TRUE(reader.closed);
    stop = true;
}

}  // namespace
