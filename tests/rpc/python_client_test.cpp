// A stock HTTP client (Python's http.client) against the real listener.
#include <cstdlib>
#include <string>

#include "rpc_http_fixture.h"
#include "kit/build_paths.h"

namespace murn::testkit {
namespace {

using PythonClientTest = RpcHttpTest;

TEST_F(PythonClientTest, StockClientIsServed) {
  if (std::system("python3 -c 'import http.client' >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
  std::string cmd = std::string("python3 ") + kit::SourceDir() + "/tests/rpc/http_client_check.py " +
                    std::to_string(port_) + " " + kToken + " " + kOrigin;
  EXPECT_EQ(std::system(cmd.c_str()), 0);
}

}  // namespace
}  // namespace murn::testkit
