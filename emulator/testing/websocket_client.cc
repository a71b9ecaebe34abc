/*
 * A small blocking WebSocket client for tests, over loopback, plain or TLS. Connect sends the
 * upgrade request and returns either an open client (status 101, accept value checked) or a closed
 * one that keeps the refusal's status, head and body. All traffic goes through State: ReadSome
 * fills the `in` buffer, Need waits until enough is buffered, SendFrame writes masked frames and
 * Shut drops the socket. ReceiveText decodes frames from `in`, answers pings and close frames
 * itself and returns whole messages; Close does the closing handshake, Drop skips it.
 */
#include "emulator/testing/websocket_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace quillmere::testing {

namespace {

std::string Base64(const unsigned char* data, size_t size) {
  // EVP_EncodeBlock writes 4 characters per started 3-byte group plus a terminating NUL, hence the
  // extra byte: a 16-byte nonce needs 24 + 1, and the resize drops the NUL.
  std::string out(4 * ((size + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

struct WebSocketClient::State {
  int fd = -1;
  SSL_CTX* ctx = nullptr;
  SSL* ssl = nullptr;
  int timeout_ms = 30000;
  int status = 0;
  std::string head;
  std::string body;
  std::string in;  // bytes read but not yet used
  bool open = false;
  // Set by ReadSome when poll times out; ReceiveText clears it on each call and leaves the
  // connection open after a time-out.
  bool timed_out = false;
  std::optional<int> close_code;

  ~State() {
    if (ssl) SSL_free(ssl);
    if (ctx) SSL_CTX_free(ctx);
    if (fd >= 0) ::close(fd);
  }

  // Loops over partial writes; MSG_NOSIGNAL turns a write to a closed peer into an error return
  // instead of a SIGPIPE.
  bool WriteAll(const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      int n;
      if (ssl) {
        n = SSL_write(ssl, bytes.data() + sent, static_cast<int>(bytes.size() - sent));
      } else {
        n = static_cast<int>(::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL));
      }
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }

  // Appends what arrives to `in`; false on end, error or time-out.
  bool ReadSome() {
    if (fd < 0) return false;
    // TLS may already hold decrypted bytes that the socket no longer reports as readable, so poll
    // is skipped while SSL_pending reports any.
    if (!ssl || SSL_pending(ssl) == 0) {
      pollfd p = {fd, POLLIN, 0};
      int ready = poll(&p, 1, timeout_ms);
      if (ready == 0) {
        timed_out = true;
        return false;
      }
      if (ready < 0) return false;
    }
    char buffer[16384];
    int n = ssl ? SSL_read(ssl, buffer, sizeof(buffer))
                : static_cast<int>(::recv(fd, buffer, sizeof(buffer), 0));
    if (n <= 0) return false;
    in.append(buffer, static_cast<size_t>(n));
    return true;
  }

  bool Need(size_t bytes) {
    while (in.size() < bytes) {
      if (!ReadSome()) return false;
    }
    return true;
  }

  bool SendFrame(uint8_t opcode, const std::string& payload) {
    if (fd < 0) return false;
    std::string frame;
    // Every frame sent has FIN set, so each call sends one whole message frame.
    frame.push_back(static_cast<char>(0x80 | opcode));
    size_t size = payload.size();
    if (size < 126) {
      // Client frames must be masked, so the mask bit is set in each length form; a 300-byte
      // payload takes the 126 form: 0xfe, 0x01, 0x2c.
      frame.push_back(static_cast<char>(0x80 | size));
    } else if (size <= 0xffff) {
      frame.push_back(static_cast<char>(0x80 | 126));
      frame.push_back(static_cast<char>(size >> 8));
      frame.push_back(static_cast<char>(size & 0xff));
    } else {
      frame.push_back(static_cast<char>(0x80 | 127));
      for (int shift = 56; shift >= 0; shift -= 8) frame.push_back(static_cast<char>((size >> shift) & 0xff));
    }
    unsigned char mask[4];
    RAND_bytes(mask, 4);
    frame.append(reinterpret_cast<char*>(mask), 4);
    for (size_t i = 0; i < size; ++i) frame.push_back(static_cast<char>(payload[i] ^ mask[i % 4]));
    return WriteAll(frame);
  }

  // Keeps ctx, which the destructor frees; status, head, body and close_code stay readable after
  // the socket is gone.
  void Shut() {
    open = false;
    if (ssl) {
      SSL_free(ssl);
      ssl = nullptr;
    }
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

WebSocketClient::WebSocketClient(std::unique_ptr<State> state) : state_(std::move(state)) {}
WebSocketClient::WebSocketClient(WebSocketClient&&) noexcept = default;
WebSocketClient& WebSocketClient::operator=(WebSocketClient&&) noexcept = default;
WebSocketClient::~WebSocketClient() = default;

WebSocketClient WebSocketClient::Connect(const WebSocketOptions& options) {
  auto state = std::make_unique<State>();
  state->timeout_ms = options.timeout_ms;
  state->fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (state->fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(options.port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(state->fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    // The throw frees the State, whose destructor closes the socket and any TLS objects.
    throw std::runtime_error("connect to 127.0.0.1:" + std::to_string(options.port) + " failed: " +
                             std::strerror(errno));
  }
  int one = 1;
  // Disables Nagle so small frames go out at once instead of waiting for earlier data to be
  // acknowledged.
  setsockopt(state->fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  if (options.tls) {
    state->ctx = SSL_CTX_new(TLS_client_method());
    if (!state->ctx || SSL_CTX_load_verify_locations(state->ctx, options.ca_file.c_str(), nullptr) != 1) {
      throw std::runtime_error("cannot load CA file " + options.ca_file);
    }
    SSL_CTX_set_verify(state->ctx, SSL_VERIFY_PEER, nullptr);
    state->ssl = SSL_new(state->ctx);
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(state->ssl), "127.0.0.1");
    SSL_set_fd(state->ssl, state->fd);
    if (SSL_connect(state->ssl) != 1) {
      char why[256];
      ERR_error_string_n(ERR_get_error(), why, sizeof(why));
      throw std::runtime_error(std::string("TLS handshake failed: ") + why);
    }
  }

  unsigned char nonce[16];
  RAND_bytes(nonce, sizeof(nonce));
  std::string key = Base64(nonce, sizeof(nonce));
  std::string host = options.host.empty() ? "127.0.0.1:" + std::to_string(options.port) : options.host;
  std::string request = "GET " + options.target + " HTTP/1.1\r\nHost: " + host +
                        "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key +
                        "\r\nSec-WebSocket-Version: 13\r\n";
  // Extra headers are written as given, so each must be a whole "Name: value" line without its
  // CRLF.
  for (const std::string& header : options.headers) request += header + "\r\n";
  request += "\r\n";
  if (!state->WriteAll(request)) throw std::runtime_error("cannot send the upgrade request");

  size_t end;
  while ((end = state->in.find("\r\n\r\n")) == std::string::npos) {
    // A connection that ends or times out before the blank line gives a closed client with status
    // 0 and whatever arrived as the head, rather than a throw.
    if (!state->ReadSome()) {
      state->head = std::move(state->in);
      state->Shut();
      return WebSocketClient(std::move(state));  // status 0: no answer
    }
  }
  // The head keeps the last header's CRLF but not the blank line; any bytes after it, a body or
  // early frames, stay in `in`.
  state->head = state->in.substr(0, end + 2);
  state->in.erase(0, end + 4);
  // The code starts after "HTTP/1.1 " (9 bytes): "HTTP/1.1 101 Switching Protocols" gives 101; a
  // head of 12 bytes or fewer leaves status 0.
  if (state->head.size() > 12) state->status = std::atoi(state->head.c_str() + 9);
  if (state->status != 101) {
    // A refusal: take the body by its length, then give up the socket.
    size_t at = Lower(state->head).find("content-length:");
    // 15 is the length of "content-length:"; without that field the body is empty, and a body
    // shorter than announced keeps what arrived.
    size_t length = at == std::string::npos ? 0 : std::strtoul(state->head.c_str() + at + 15, nullptr, 10);
    state->Need(length);
    state->body = state->in.substr(0, length);
    state->Shut();
    return WebSocketClient(std::move(state));
  }
  unsigned char digest[SHA_DIGEST_LENGTH];
  // The expected value is base64 of SHA-1 over the key plus the protocol's fixed GUID; the 20-byte
  // digest gives 28 characters.
  std::string accept_input = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  SHA1(reinterpret_cast<const unsigned char*>(accept_input.data()), accept_input.size(), digest);
  std::string expected = "sec-websocket-accept: " + Lower(Base64(digest, sizeof(digest)));
  // The head is lowercased to find the field name in any case, so the expected value is compared
  // lowercased as well.
  if (Lower(state->head).find(expected) == std::string::npos) {
    throw std::runtime_error("bad Sec-WebSocket-Accept in: " + state->head);
  }
  state->open = true;
  return WebSocketClient(std::move(state));
}

int WebSocketClient::status() const { return state_->status; }
const std::string& WebSocketClient::response_head() const { return state_->head; }
const std::string& WebSocketClient::response_body() const { return state_->body; }
bool WebSocketClient::open() const { return state_->open; }
bool WebSocketClient::timed_out() const { return state_->timed_out; }
std::optional<int> WebSocketClient::close_code() const { return state_->close_code; }

bool WebSocketClient::SendText(const std::string& text) { return state_->SendFrame(0x1, text); }
bool WebSocketClient::SendFrame(uint8_t opcode, const std::string& payload) {
  return state_->SendFrame(opcode, payload);
}

std::optional<std::string> WebSocketClient::ReceiveText() {
  State& s = *state_;
  s.timed_out = false;
  std::string message;
  while (s.open) {
    if (!s.Need(2)) break;
    auto byte = [&](size_t i) { return static_cast<unsigned char>(s.in[i]); };
    bool fin = byte(0) & 0x80;
    uint8_t opcode = byte(0) & 0x0f;
    bool masked = byte(1) & 0x80;
    uint64_t size = byte(1) & 0x7f;
    size_t header = 2;
    // Lengths 126 and 127 announce a 16-bit or 64-bit big-endian length after the first two bytes;
    // 0x01 0x00 there gives 256.
    if (size == 126) {
      if (!s.Need(4)) break;
      size = (uint64_t{byte(2)} << 8) | byte(3);
      header = 4;
    } else if (size == 127) {
      if (!s.Need(10)) break;
      size = 0;
      for (size_t i = 2; i < 10; ++i) size = (size << 8) | byte(i);
      header = 10;
    }
    size_t mask_at = header;
    if (masked) header += 4;
    if (!s.Need(header + size)) break;
    std::string payload = s.in.substr(header, size);
    if (masked) {
      for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(payload[i] ^ s.in[mask_at + i % 4]);
    }
    s.in.erase(0, header + size);
    if (opcode == 0x8) {
      // A close frame's first two payload bytes are its big-endian code (1005 when fewer arrive);
      // they are echoed back before the connection ends.
      s.close_code = payload.size() >= 2 ? (static_cast<unsigned char>(payload[0]) << 8) |
                                               static_cast<unsigned char>(payload[1])
                                         : 1005;
      s.SendFrame(0x8, payload.substr(0, 2));
      s.Shut();
      return std::nullopt;
    }
    if (opcode == 0x9) {
      // A ping is answered with a pong carrying the same payload and does not end the call; pongs
      // are dropped.
      s.SendFrame(0xA, payload);
      continue;
    }
    if (opcode == 0xA) continue;
    message += payload;
    if (fin) return message;
  }
  // After a time-out the connection stays open so the caller can try again; any other failure
  // shuts it.
  if (!s.timed_out) s.Shut();
  return std::nullopt;
}

void WebSocketClient::Close() {
  State& s = *state_;
  if (!s.open) return;
  // The two bytes are the big-endian close code 1000, a normal closure.
  s.SendFrame(0x8, std::string("\x03\xe8", 2));
  // Read to the server's close frame (or the socket's end).
  while (s.open && ReceiveText()) {
  }
  // Needed after a time-out, when ReceiveText returns nullopt but leaves the connection open.
  s.Shut();
}

// Ends the connection without a close frame, so the server sees the socket end abruptly.
void WebSocketClient::Drop() { state_->Shut(); }

}  // namespace quillmere::testing
