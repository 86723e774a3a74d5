/*
 * Exercises RpcHttpServer through real loopback connections, and through ReplyTo with a named
 * source, comparing whole replies byte for byte against the fixture's JsonReply, Cors and Post
 * builders. The behaviour covered is dispatch of authorised posts, token matching and per-address
 * lockout on the fixture's settable clock, body-length limits, requests that arrive in pieces or
 * never finish, pruning of the failure map, and refusals at setup. The served RpcServer sees a
 * chain holding only its genesis block, so getblockcount answers 0.
 */
#include <unistd.h>
#include <sys/socket.h>

#include <thread>

#include "rpc_http_fixture.h"

namespace murn::testkit {
namespace {

// Against a genesis-only chain this call answers 0.
const std::string kCall = R"({"jsonrpc":"2.0","id":1,"method":"getblockcount","params":[]})";
const std::string kResult = R"({"jsonrpc":"2.0","id":1,"result":0,"error":null})";
const std::string kUnauthorizedBody = R"({"jsonrpc":"2.0","error":{"code":-32001,"message":"Unauthorized"},"id":null})";
const std::string kEmptyBody = R"({"jsonrpc":"2.0","error":{"code":-32700,"message":"Empty request"},"id":null})";
// Unlike other replies, 413 carries no CORS or content-type headers.
const std::string kTooLarge = "HTTP/1.1 413 Payload Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

std::string Unauthorized() {
  return JsonReply("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Bearer realm=\"murn\"\r\n", kUnauthorizedBody);
}

// The dash in the message is spelled out as its UTF-8 bytes. Retry-After is fixed at 300.
std::string LockedOut() {
  const std::string body =
      "{\"jsonrpc\":\"2.0\",\"error\":{\"code\":-32001,\"message\":\"Too many failed attempts \xE2\x80\x94 try "
      "again later\"},\"id\":null}";
  return JsonReply("HTTP/1.1 429 Too Many Requests\r\nRetry-After: 300\r\n", body);
}

using RpcHttpServerTest = RpcHttpTest;

TEST_F(RpcHttpServerTest, PostWithTokenIsDispatched) {
  EXPECT_EQ(Send(Post(kCall)), JsonReply("HTTP/1.1 200 OK\r\n", kResult));
  // Any method word other than GET or OPTIONS, in any case, is handled as a post when the token
  // matches.
  for (const char* method : {"post", "PUT", "DELETE"}) {
    std::string req = Post(kCall);
    req.replace(0, 4, method);
    EXPECT_EQ(Send(req), JsonReply("HTTP/1.1 200 OK\r\n", kResult)) << method;
  }
  // The header name and the Bearer scheme match regardless of case.
  EXPECT_EQ(Send(Post(kCall, "authorization: bearer " + kToken)), JsonReply("HTTP/1.1 200 OK\r\n", kResult));
}

TEST_F(RpcHttpServerTest, OptionsAndGetNeedNoToken) {
  // The preflight reply has no Connection header and no body.
  EXPECT_EQ(Send("OPTIONS / HTTP/1.1\r\n\r\n"), "HTTP/1.1 200 OK\r\n" + Cors() + "Content-Length: 0\r\n\r\n");
  const std::string get = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n" + Cors() +
                          "Content-Length: 21\r\nConnection: close\r\n\r\nUse POST for JSON-RPC";
  EXPECT_EQ(Send("GET / HTTP/1.1\r\n\r\n"), get);
  // A first line without a space is answered like GET.
  EXPECT_EQ(Send("XYZ\r\n\r\n"), get);  // no space at all reads as GET
}

TEST_F(RpcHttpServerTest, GetAnswersTheConfiguredPage) {
  // The first server is destroyed before a new one is started with a page, which is then served as
  // text/html of 11 bytes.
  server_.reset();
  StartServer({}, "<p>node</p>");
  EXPECT_EQ(Send("GET / HTTP/1.1\r\n\r\n"), "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n" + Cors() +
                                                "Content-Length: 11\r\nConnection: close\r\n\r\n<p>node</p>");
}

TEST_F(RpcHttpServerTest, WrongOrMisplacedTokensGet401) {
  // The cases are: no header, last character changed, a trailing space, another header name, the
  // header twice, the token only in the body, and a bodyless PUT.
  const std::string bad[] = {
      Post(kCall, ""),
      Post(kCall, "Authorization: Bearer " + kToken.substr(0, kToken.size() - 1) + "0"),
      Post(kCall, "Authorization: Bearer " + kToken + " "),
      Post(kCall, "X-Authorization: Bearer " + kToken),
      Post(kCall, "Authorization: Bearer " + kToken + "\r\nAuthorization: Bearer " + kToken),
      Post("Authorization: Bearer " + kToken + "\r\n", ""),  // only in the body
      "PUT / HTTP/1.1\r\n\r\n",
  };
  for (const auto& req : bad) EXPECT_EQ(Send(req), Unauthorized()) << req;
}

TEST_F(RpcHttpServerTest, LockoutAfterTenWrongTokensPerAddress) {
  const std::string wrong = Post(kCall, "Authorization: Bearer nope");
  // Ten wrong tokens from one address are each answered 401, and the eleventh is locked out.
  for (int i = 0; i < 10; ++i) ASSERT_EQ(Send(wrong), Unauthorized()) << i;
  EXPECT_EQ(Send(wrong), LockedOut());
  EXPECT_EQ(Send(wrong, "127.0.0.2"), Unauthorized());  // another address counts apart
  now_ += 100;
  // 100 s in, the lockout still holds.
  EXPECT_EQ(Send(wrong), LockedOut());
  now_ += 201;  // 301 s after the first wrong token
  EXPECT_EQ(Send(wrong), Unauthorized());
  // After expiry the count starts again, so 1 + 9 more failures reach ten and the next is locked.
  for (int i = 0; i < 9; ++i) ASSERT_EQ(Send(wrong), Unauthorized());
  EXPECT_EQ(Send(wrong), LockedOut());
  // The right token is accepted during a lockout and clears the record.
  EXPECT_EQ(Send(Post(kCall)), JsonReply("HTTP/1.1 200 OK\r\n", kResult));
  // The wrong-token record was cleared, so this failure is a plain 401.
  EXPECT_EQ(Send(wrong), Unauthorized());
}

TEST_F(RpcHttpServerTest, BodyLimits) {
  std::string head = "POST / HTTP/1.1\r\nAuthorization: Bearer " + kToken + "\r\nContent-Length: ";
  // The largest body is read whole: an object padded with white space.
  std::string big = "{}" + std::string(2'101'246, ' ');
  std::string answer = Send(head + "2101248\r\n\r\n" + big);
  EXPECT_EQ(answer, JsonReply("HTTP/1.1 200 OK\r\n", R"({"jsonrpc":"2.0","id":null,"result":null,)"
                                                     R"("error":{"code":-32601,"message":"Method not found: "}})"));
  // One byte more is refused before any body is read.
  EXPECT_EQ(Send(head + "2101249\r\n\r\n"), kTooLarge);
  EXPECT_EQ(Send(head + "-1\r\n\r\n"), kTooLarge);
  // An oversize length is refused even with no token.
  EXPECT_EQ(Send("POST / HTTP/1.1\r\ncontent-length: 9999999\r\n\r\n"), kTooLarge);  // before the token check
  // An unreadable, out-of-range or zero length is read as an empty body and answered 200 with the
  // Empty request error.
  for (const char* length : {"abc", "4294967296", "0"})
    EXPECT_EQ(Send(head + length + "\r\n\r\n"), JsonReply("HTTP/1.1 200 OK\r\n", kEmptyBody)) << length;
}

TEST_F(RpcHttpServerTest, RequestInSeveralSegmentsIsCollected) {
  std::string req = Post(kCall);
  int fd = ConnectLoopback(port_);
  ASSERT_GE(fd, 0);
  // Cut points fall inside the request line, inside the headers, 5 bytes into the body and 3 bytes
  // before the end. The 30 ms pauses make separate arrivals likely.
  size_t cuts[] = {10, 40, req.size() - kCall.size() + 5, req.size() - 3, req.size()};
  size_t from = 0;
  for (size_t cut : cuts) {
    ASSERT_TRUE(SendText(fd, req.substr(from, cut - from)));
    from = cut;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  EXPECT_EQ(ReadAll(fd), JsonReply("HTTP/1.1 200 OK\r\n", kResult));
  ::close(fd);
}

// Each case shuts the write side so the server sees end of input. The expected reply is nothing at
// all.
TEST_F(RpcHttpServerTest, IncompleteRequestsAreClosedWithoutReply) {
  const std::string partial[] = {
      Post(kCall).substr(0, Post(kCall).size() - 1),  // body short of its length
      "POST / HTTP/1.1\r\nAuthorization: Bearer " + kToken + "\r\n",  // header never ends
      "",
  };
  for (const auto& req : partial) {
    int fd = ConnectLoopback(port_);
    ASSERT_GE(fd, 0);
    SendText(fd, req);
    ::shutdown(fd, SHUT_WR);
    EXPECT_EQ(ReadAll(fd), "");
    ::close(fd);
  }
  // A header block past the limit is never answered either.
  EXPECT_EQ(Send("POST / HTTP/1.1\r\nX: " + std::string(70'000, 'a') + "\r\n\r\n"), "");
}

TEST_F(RpcHttpServerTest, FailureMapDropsStaleRecordsOnceLarge) {
  const std::string wrong = Post(kCall, "Authorization: Bearer nope");
  // ReplyTo takes the source as a plain name, so 1,025 distinct peers need no sockets. All 1,025
  // records stay while fresh.
  for (int i = 0; i < 1025; ++i) ASSERT_EQ(server_->ReplyTo(wrong, "peer" + std::to_string(i)), Unauthorized());
  EXPECT_EQ(server_->FailureRecords(), 1025u);
  // 301 s later the next failure drops every stale record, leaving only its own.
  now_ += 301;
  EXPECT_EQ(server_->ReplyTo(wrong, "late"), Unauthorized());
  EXPECT_EQ(server_->FailureRecords(), 1u);
  // A request that never completed its header block gets no reply at all.
  EXPECT_EQ(server_->ReplyTo("POST / HTTP/1.1\r\n", "x"), "");
}

TEST(RpcHttpServerSetup, EmptyTokenAndTakenPortAreRefused) {
  RpcServer rpc(nullptr, nullptr, nullptr);
  // An empty token throws at construction.
  EXPECT_THROW(RpcHttpServer(&rpc, 0, "", ""), std::invalid_argument);
  RpcHttpServer first(&rpc, 0, "", kToken);
  ASSERT_TRUE(first.Start());
  // Binding a port already held by first makes Start fail.
  RpcHttpServer second(&rpc, first.BoundPort(), "", kToken);
  EXPECT_FALSE(second.Start());
  EXPECT_FALSE(first.Start());  // once per object
}

}  // namespace
}  // namespace murn::testkit
