// The bridge of Bridge.h as a template over the stream it runs on, for the files that instantiate
// it, one stream type each (PlainBridge.cpp, TlsBridge.cpp): the two together made the slowest
// file of the build by far, and every program that links the server waited for it.
#pragma once

#include <sys/socket.h>

#include <array>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "lobby/Admission.h"
#include "lobby/Lobby.h"
#include "util/Limits.h"
#include "web/Bridge.h"
#include "web/EventCutter.h"

namespace bridge {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using boost::system::error_code;

template <typename Stream>
class Bridge : public std::enable_shared_from_this<Bridge<Stream>> {
  using std::enable_shared_from_this<Bridge<Stream>>::shared_from_this;

 public:
  Bridge(Lobby& lobby, Stream stream, AddressSlot slot)
      : lobby_(lobby),
        slot_(std::move(slot)),
        ws_(std::move(stream)),
        server_(ws_.get_executor()),
        closeBy_(ws_.get_executor()) {}
  ~Bridge() {
    if (admitted_) --lobby_.metrics().webSessionsOpen;
  }
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  void Start(const WebRequest& request) {
    // The WebSocket's own timer replaces the stream's: a browser that answers no ping is gone.
    beast::get_lowest_layer(ws_).expires_never();
    websocket::stream_base::timeout timeout{};
    timeout.handshake_timeout = lobby_.config().webWriteWait;
    timeout.idle_timeout = lobby_.config().webIdle;
    timeout.keep_alive_pings = true;
    ws_.set_option(timeout);
    ws_.read_message_max(limits::kWebMessageBytes);
    ws_.async_accept(request, [self = shared_from_this()](error_code failure) {
      if (!failure) self->Admit();
    });
  }

 private:
  void Admit() {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return Refuse();
    server_.assign(asio::local::stream_protocol(), ends[0]);
    if (!AdmitConnected(lobby_, Socket(ends[1]))) return Refuse();
    admitted_ = true;
    ++lobby_.metrics().webSessionsOpen;
    WatchForTheServersEnd();
    ReadFromServer();
    ReadFromBrowser();
  }

  // No admission to be had now: the browser may try again later.
  void Refuse() { Close(websocket::close_code::try_again_later); }

  // Once the server's side has ended (a quit, a failure), what it sent last goes on to the
  // browser and the WebSocket closes; a browser that takes none of it for the close wait, as one
  // that stopped reading does, is cut off then, and what the kernel held for it is dropped.
  void WatchForTheServersEnd() {
    server_.async_wait(asio::socket_base::wait_error, [self = shared_from_this()](error_code failure) {
      if (failure) return;
      self->closeBy_.expires_after(self->lobby_.config().webCloseWait);
      self->closeBy_.async_wait([weak = std::weak_ptr(self)](error_code timerFailure) {
        if (const auto bridge = weak.lock(); bridge && !timerFailure) bridge->CutOffBrowser();
      });
    });
  }

  void ReadFromServer() {
    server_.async_read_some(asio::buffer(fromServer_),
                            [self = shared_from_this()](error_code failure, size_t count) {
                              if (failure) return self->Close(websocket::close_code::normal);
                              const std::string_view read(self->fromServer_.data(), count);
                              // Most reads are the dialogue's bytes alone: they go as they came.
                              if (self->cutter_.PassesWhole(read))
                                return self->Write(false, asio::buffer(read), &Bridge::ReadFromServer);
                              self->toBrowser_ = self->cutter_.Cut(read);
                              self->SendToBrowser(0);
                            });
  }

  // What was read, from piece `next` on, each as one message. Then the next read; an idle session
  // holds no copy of what went.
  void SendToBrowser(size_t next) {
    if (next == toBrowser_.size()) {
      toBrowser_.clear();
      return ReadFromServer();
    }
    const EventCutter::Piece& piece = toBrowser_[next];
    Write(piece.isEvent, asio::buffer(piece.bytes), [next](Bridge& self) { self.SendToBrowser(next + 1); });
  }

  // One message: an event as text, the dialogue's bytes as binary; then `then`.
  template <class Then>
  void Write(bool isEvent, asio::const_buffer bytes, Then then) {
    ws_.text(isEvent);
    ws_.async_write(bytes, [self = shared_from_this(), then](error_code failure, size_t) {
      if (failure) return self->EndServerSide();
      std::invoke(then, *self);
    });
  }

  void ReadFromBrowser() {
    ws_.async_read(fromBrowser_, [self = shared_from_this()](error_code failure, size_t) {
      // A closed, failed or overlong message (which the stream refused with its close code).
      if (failure) return self->EndServerSide();
      asio::async_write(self->server_, self->fromBrowser_.data(), [self](error_code writeFailure, size_t) {
        if (writeFailure) return self->Close(websocket::close_code::normal);
        self->fromBrowser_.consume(self->fromBrowser_.size());
        self->ReadFromBrowser();
      });
    });
  }

  // The server's side reads the end of input, as from a telnet client that hung up.
  void EndServerSide() {
    error_code ignored;
    server_.close(ignored);
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

  void CutOffBrowser() {
    error_code ignored;
    auto& browser = beast::get_lowest_layer(ws_).socket();
    browser.set_option(asio::socket_base::linger(true, 0), ignored);
    EndServerSide();
  }

  void Close(websocket::close_code code) {
    error_code ignored;
    server_.close(ignored);
    if (closing_ || !ws_.is_open()) return;
    closing_ = true;
    ws_.async_close(code, [self = shared_from_this()](error_code) {});
  }

  Lobby& lobby_;
  // First: the browser's place among the connections is given up once its socket is closed.
  AddressSlot slot_;
  websocket::stream<Stream> ws_;
  asio::local::stream_protocol::socket server_;
  asio::steady_timer closeBy_;  // the end of the close wait, once the server's side has ended
  std::array<char, limits::kWebBridgeChunk> fromServer_;
  EventCutter cutter_;
  std::vector<EventCutter::Piece> toBrowser_;
  beast::flat_buffer fromBrowser_;
  bool admitted_ = false;
  bool closing_ = false;
};

}  // namespace bridge

template <typename Stream>
void StartBridge(Lobby& lobby, Stream stream, WebRequest request, AddressSlot slot) {
  std::make_shared<bridge::Bridge<Stream>>(lobby, std::move(stream), std::move(slot))->Start(request);
}
