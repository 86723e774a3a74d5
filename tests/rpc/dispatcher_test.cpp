/*
 * Drives RpcServer's request dispatch with no chain: the method table and its sorted help list,
 * name lookup, and how each kind of handler exception becomes a JSON-RPC error code. Test handlers
 * are written straight into methods_, so each error path can be reached on its own. The last test
 * feeds broken and random bodies and requires that every reply is still one envelope with no raw
 * control byte.
 */
#include <gtest/gtest.h>

#include <random>
#include <stdexcept>

#include "rpc/json_builder.h"
#include "rpc/rpc_server.h"

namespace murn {
namespace {

// The id is pasted in raw, so passing "\"x\"" makes a string id; params is always an empty array.
std::string Call(const RpcServer& rpc, const std::string& method, const std::string& id = "1") {
  return rpc.Handle("{\"jsonrpc\":\"2.0\",\"id\":" + id + ",\"method\":\"" + method + "\",\"params\":[]}");
}

std::string Error(const std::string& id, int code, const std::string& message) {
  return JsonBuilder::RpcError(id, code, message);
}

// Names sort byte-wise, so "activatepromo" leads and "vote" ends. The 86 commas are the 83 between
// the 84 names plus 3 in the envelope.
TEST(RpcServer, HelpListsAll84NamesInByteOrder) {
  RpcServer rpc(nullptr, nullptr, nullptr);
  EXPECT_EQ(rpc.methods_.size(), 84u);
  std::string help = Call(rpc, "help");
  ASSERT_EQ(help.rfind("{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":[\"activatepromo\",", 0), 0u) << help;
  EXPECT_NE(help.find(",\"vote\"],\"error\":null}"), std::string::npos);
  EXPECT_NE(help.find("\"help\""), std::string::npos);
  EXPECT_NE(help.find("\"submitpromo\",\"submitpromoproposal\""), std::string::npos);
  EXPECT_EQ(std::count(help.begin(), help.end(), ','), 83 + 3);
  // A second registration changes nothing.
  rpc.RegisterMethods();
  EXPECT_EQ(Call(rpc, "help"), help);
}

TEST(RpcServer, UnknownAndUnbuiltNames) {
  RpcServer rpc(nullptr, nullptr, nullptr);
  EXPECT_EQ(Call(rpc, "foo"), Error("1", -32601, "Method not found: foo"));
  EXPECT_EQ(Call(rpc, "GetBlockCount"), Error("1", -32601, "Method not found: GetBlockCount"));
  // A body without a method still gets the not-found answer, with an empty name and the body's id
  // echoed back.
  EXPECT_EQ(rpc.Handle("{\"id\":7}"), Error("7", -32601, "Method not found: "));
  // A name whose handler is not built answers that it is not available.
  rpc.methods_["t_unbuilt"] = [](const RpcServer::Params&) -> std::string { throw MethodUnavailable(); };
  // A string id comes back exactly as given.
  EXPECT_EQ(Call(rpc, "t_unbuilt", "\"x\""), Error("\"x\"", -32601, "Method not available yet: t_unbuilt"));
}

TEST(RpcServer, HandlerExceptionsMapToCodes) {
  RpcServer rpc(nullptr, nullptr, nullptr);
  rpc.methods_["t_invalid"] = [](const RpcServer::Params&) -> std::string {
    throw std::invalid_argument("Missing address");
  };
  rpc.methods_["t_runtime"] = [](const RpcServer::Params&) -> std::string { throw std::runtime_error("bad\x01"); };
  rpc.methods_["t_other"] = [](const RpcServer::Params&) -> std::string { throw 42; };
  rpc.methods_["t_echo"] = [](const RpcServer::Params& p) { return JsonBuilder::String(p.empty() ? "" : p[0]); };
  EXPECT_EQ(Call(rpc, "t_invalid"), Error("1", -32602, "Missing address"));
  EXPECT_EQ(Call(rpc, "t_runtime"), "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":null,\"error\":{\"code\":-32603,"
                                    "\"message\":\"bad\\u0001\"}}");
  EXPECT_EQ(Call(rpc, "t_other"), Error("1", -32603, "Unknown internal error"));
  // A batch is refused as a whole; parameters arrive decoded.
  EXPECT_EQ(rpc.Handle(R"([{"id":1,"method":"t_echo","params":["a"]},{"id":2,"method":"t_echo","params":["b"]}])"),
            Error("null", -32600, "Batch requests are not supported"));
  // The escaped quote reaches the handler decoded and is escaped again on output; a missing id
  // comes back as null.
  EXPECT_EQ(rpc.Handle(R"({"id":2,"method":"t_echo","params":["a\"b]"]})"), JsonBuilder::RpcResponse("2", "\"a\\\"b]\""));
  EXPECT_EQ(rpc.Handle(R"({"method":"t_echo","params":["z"]})"), JsonBuilder::RpcResponse("null", "\"z\""));
}

// Every answer is one well-formed envelope: it starts and ends as one and
// holds no raw control byte.
void ExpectEnvelope(const std::string& answer) {
  ASSERT_EQ(answer.rfind("{\"jsonrpc\":\"2.0\",\"id\":", 0), 0u) << answer;
  ASSERT_EQ(answer.back(), '}');
  // Bytes are compared as unsigned, so bytes above 0x7f pass and only values under 0x20 fail.
  for (char c : answer) ASSERT_GE(static_cast<unsigned char>(c), 0x20) << answer;
}

TEST(RpcServer, HostileBodiesGetWellFormedEnvelopes) {
  RpcServer rpc(nullptr, nullptr, nullptr);
  for (const char* body : {"{", "[]", "null", "", "\"id\"", "{\"id\":\"\\", "{\"method\":\"\x01\"}"})
    ExpectEnvelope(rpc.Handle(body));
  EXPECT_EQ(rpc.Handle("{"), Error("null", -32700, "Parse error"));
  EXPECT_EQ(rpc.Handle("[{\"id\":1}]"), Error("null", -32600, "Batch requests are not supported"));
  // A nested array as a parameter is refused as invalid params, not as a parse error.
  EXPECT_EQ(rpc.Handle("{\"id\":5,\"method\":\"help\",\"params\":[[1]]}"),
            Error("5", -32602, "Parameters must be strings, numbers, true, false or null"));
  // Two million opening brackets nest far deeper than any real request, and the reply must still
  // be an envelope.
  ExpectEnvelope(rpc.Handle(std::string(2 * 1024 * 1024, '[')));
  // A fixed seed keeps the 200 random bodies, each under 300 bytes, the same on every run.
  std::mt19937 gen(7);
  for (int i = 0; i < 200; ++i) {
    std::string body(gen() % 300, '\0');
    for (auto& c : body) c = static_cast<char>(gen());
    ExpectEnvelope(rpc.Handle(body));
  }
}

}  // namespace
}  // namespace murn
