/*
 * Serves JSON-RPC over HTTP/1.1 to loopback peers, with one request per connection. The listener
 * hands each accepted socket to HandleConnection, which reads the header block and the announced
 * body (ReadRequest) and builds the reply (ReplyTo). For any method other than GET and OPTIONS,
 * ReplyTo first checks the bearer token (TokenAccepted) against a per-peer failure map shared
 * under failures_mutex_. The request text, the body, the answer and the receive buffer are wiped
 * as each goes out of scope.
 */
#include "rpc/rpc_http_server.h"

#include <algorithm>
#include <ctime>
#include <memory>
#include <stdexcept>

#include "core/compat_socket.h"
#include "core/secret.h"
#include "rpc/http_header_block.h"
#include "rpc/rpc_server.h"

namespace murn {

namespace {

constexpr char kEmptyRequest[] = "{\"jsonrpc\":\"2.0\",\"error\":{\"code\":-32700,\"message\":\"Empty request\"},\"id\":null}";
constexpr char kUnauthorized[] = "{\"jsonrpc\":\"2.0\",\"error\":{\"code\":-32001,\"message\":\"Unauthorized\"},\"id\":null}";
constexpr char kLockedOut[] =
    "{\"jsonrpc\":\"2.0\",\"error\":{\"code\":-32001,\"message\":\"Too many failed attempts \xE2\x80\x94 try again "
    "later\"},\"id\":null}";
constexpr char kTooLarge[] = "HTTP/1.1 413 Payload Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
constexpr char kGetText[] = "Use POST for JSON-RPC";

// Matches on text alone: any peer string that starts with "127." counts as loopback, and any other
// form is not.
bool IsLoopbackPeer(const std::string& peer) { return peer.rfind("127.", 0) == 0; }

}  // namespace

RpcHttpServer::RpcHttpServer(RpcServer* rpc, uint16_t port, std::string page, std::string token,
                             RpcHttpOptions options)
    : rpc_(rpc), port_(port), page_(std::move(page)), token_(std::move(token)), options_(std::move(options)) {
  // Refusing an empty token here means a constructed server always has a token to compare against.
  if (token_.empty()) throw std::invalid_argument("RPC token must not be empty");
}

RpcHttpServer::~RpcHttpServer() { Stop(); }

bool RpcHttpServer::Start() {
  compat::ListenerLimits limits;
  limits.max_connections = options_.max_connections;
  limits.request_deadline = options_.request_deadline;
  // The backlog is 16, and each accepted socket, with its request deadline, goes to
  // HandleConnection.
  return listener_.Start(port_, 16, limits, [this](int fd, compat::SteadyTime deadline) {
    HandleConnection(fd, deadline);
  });
}

void RpcHttpServer::Stop() { listener_.Stop(); }

size_t RpcHttpServer::FailureRecords() {
  std::lock_guard<std::mutex> lock(failures_mutex_);
  return failures_.size();
}

// options_.clock takes the place of the system clock when set, so lockout timing can be driven
// from outside.
int64_t RpcHttpServer::Now() const {
  return options_.clock ? options_.clock() : static_cast<int64_t>(std::time(nullptr));
}

// Every reply carries these lines except the 413, which is a fixed string.
std::string RpcHttpServer::Cors() const {
  return "Access-Control-Allow-Origin: " + options_.cors_origin +
         "\r\nAccess-Control-Allow-Methods: POST, OPTIONS\r\n"
         "Access-Control-Allow-Headers: Content-Type, Authorization\r\n";
}

std::string RpcHttpServer::JsonReply(const std::string& head, const std::string& body) const {
  const std::string lines = head + "Content-Type: application/json\r\n" + Cors() +
                            "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  // One buffer of the final size: the body may hold a key, and a growing
  // string would leave a copy of it behind.
  std::string reply;
  reply.reserve(lines.size() + body.size());
  reply += lines;
  reply += body;
  return reply;
}

void RpcHttpServer::HandleConnection(int fd, compat::SteadyTime deadline) {
  std::string peer = compat::PeerAddress(fd);
  if (peer.empty()) {
    // All peers whose address is unknown share the single "unknown" entry in the failure map, and
    // so share one lockout.
    peer = "unknown";  // the listener is bound to loopback, so serve it
  } else if (!IsLoopbackPeer(peer)) {
    return;
  }
  // Requests and answers may carry keys and passwords: wiped on every path.
  std::string text;
  WipeOnExit<std::string> wipe_text(text);
  if (!ReadRequest(fd, deadline, text)) return;
  // This runs only once the whole request is in, before the reply is built.
  listener_.MarkRequestRead(fd);
  std::string reply = ReplyTo(text, peer);
  WipeOnExit<std::string> wipe_reply(reply);
  if (reply.empty()) return;
  // The send window starts after the reply is built and is separate from the request deadline.
  auto send_deadline = std::chrono::steady_clock::now() + options_.send_timeout;
  compat::SendAllBefore(fd, reinterpret_cast<const uint8_t*>(reply.data()), reply.size(), send_deadline);
}

bool RpcHttpServer::ReadRequest(int fd, compat::SteadyTime deadline, std::string& text) {
  // Not zero-filled: only the bytes a receive wrote are read, and wiped.
  constexpr size_t kBufBytes = 65'536;
  std::unique_ptr<uint8_t[]> buf(new uint8_t[kBufBytes]);
  size_t used = 0;
  struct WipeUsed {
    uint8_t* data;
    size_t& used;
    ~WipeUsed() { Wipe(data, used); }
  } wipe_buf{buf.get(), used};
  size_t header_end = std::string::npos;
  while (header_end == std::string::npos) {
    if (text.size() >= MAX_HEADER_BYTES) return false;
    // buf holds 65,536 bytes, and the cap here is at most 65,535 minus the bytes already held, so
    // one receive never overruns it.
    long n = compat::RecvBefore(fd, buf.get(), MAX_HEADER_BYTES - text.size(), deadline);
    if (n <= 0) return false;
    // used records the largest count any receive wrote, so WipeUsed clears every byte that held
    // data.
    used = std::max(used, static_cast<size_t>(n));
    // The search starts three bytes back, so a blank line split across two receives is still
    // found.
    size_t from = text.size() >= 3 ? text.size() - 3 : 0;
    text.append(reinterpret_cast<const char*>(buf.get()), static_cast<size_t>(n));
    header_end = FindHeaderEnd(text, from);
    // The header block itself must end within the limit.
    if (header_end != std::string::npos && header_end + 4 > MAX_HEADER_BYTES) return false;
  }
  auto cl = FieldValue(ParseHeaderFields(text, header_end), "content-length");
  uint32_t length = cl ? ParseContentLength(*cl) : 0;
  // The body is left unread and ReplyTo answers 413 from the same Content-Length.
  if (length > MAX_BODY_BYTES) return true;  // answered with 413 unread
  const size_t total = header_end + 4 + length;
  ReserveWiping(text, total);
  while (text.size() < total) {
    size_t want = total - text.size();
    long n = compat::RecvBefore(fd, buf.get(), std::min(want, kBufBytes), deadline);
    if (n <= 0) return false;  // shorter than announced: never dispatched
    used = std::max(used, static_cast<size_t>(n));
    text.append(reinterpret_cast<const char*>(buf.get()), static_cast<size_t>(n));
  }
  return true;
}

bool RpcHttpServer::TokenAccepted(const std::string& request, size_t header_end, const std::string& peer,
                                  std::string& refusal) {
  bool right = BearerTokenMatches(ParseHeaderFields(request, header_end), token_);
  std::lock_guard<std::mutex> lock(failures_mutex_);
  if (right) {
    failures_.erase(peer);
    return true;
  }
  const int64_t now = Now();
  auto it = failures_.find(peer);
  // A record expires 300 seconds after its first failure. For example, with a first failure at
  // t=1000, the record is dropped at t=1301 and counting starts over.
  if (it != failures_.end() && now - it->second.first > LOCKOUT_SECONDS) {
    failures_.erase(it);
    it = failures_.end();
  }
  // With ten or more failures inside the window, the peer gets 429 and the count stops growing.
  if (it != failures_.end() && it->second.count >= LOCKOUT_ATTEMPTS) {
    refusal = JsonReply("HTTP/1.1 429 Too Many Requests\r\nRetry-After: 300\r\n", kLockedOut);
    return false;
  }
  AuthFailureRecord& rec = failures_[peer];
  if (rec.count == 0) rec.first = now;
  ++rec.count;
  // Pruning drops only records whose window has passed, so fresh records stay even above the size
  // limit.
  if (failures_.size() > FAILURE_MAP_PRUNE_SIZE) {
    for (auto p = failures_.begin(); p != failures_.end();) {
      if (now - p->second.first > LOCKOUT_SECONDS) {
        p = failures_.erase(p);
      } else {
        ++p;
      }
    }
  }
  refusal = JsonReply("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Bearer realm=\"murn\"\r\n", kUnauthorized);
  return false;
}

std::string RpcHttpServer::ReplyTo(const std::string& request, const std::string& peer) {
  const size_t header_end = FindHeaderEnd(request);
  if (header_end == std::string::npos) return "";
  auto cl = FieldValue(ParseHeaderFields(request, header_end), "content-length");
  // This repeats the limit check, because ReadRequest returns a body-less text for an oversized
  // request.
  if (cl && ParseContentLength(*cl) > MAX_BODY_BYTES) return kTooLarge;

  size_t space = request.find(' ');
  // Text with no space is treated as a GET.
  const std::string method = space == std::string::npos ? "GET" : request.substr(0, space);
  // A CORS preflight is answered without a token.
  if (method == "OPTIONS") return "HTTP/1.1 200 OK\r\n" + Cors() + "Content-Length: 0\r\n\r\n";
  if (method == "GET") {
    const bool page = !page_.empty();
    const std::string body = page ? page_ : std::string(kGetText);
    return std::string("HTTP/1.1 200 OK\r\nContent-Type: ") + (page ? "text/html" : "text/plain") + "\r\n" +
           Cors() + "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  }
  std::string refusal;
  // Every method that is not GET or OPTIONS, POST included, must pass the token check.
  if (!TokenAccepted(request, header_end, peer, refusal)) return refusal;
  std::string body = request.substr(header_end + 4);
  WipeOnExit<std::string> wipe_body(body);
  std::string answer;
  WipeOnExit<std::string> wipe_answer(answer);
  // A request with a valid token but no body gets a parse error instead of a dispatch.
  if (body.empty()) {
    answer = kEmptyRequest;
  } else if (rpc_) {
    answer = rpc_->Handle(body);
  } else {
    answer = "{\"jsonrpc\":\"2.0\",\"error\":{\"code\":-32603,\"message\":\"RPC not ready\"},\"id\":null}";
  }
  return JsonReply("HTTP/1.1 200 OK\r\n", answer);
}

}  // namespace murn
