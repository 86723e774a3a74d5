// Method families whose handlers are not built yet. Each name is in the
// table already (so "help" lists all of them) and answers that it is not
// available; a family moves to a file of its own when its handlers land.
#include "rpc/rpc_server.h"

namespace murn {

namespace {

std::string NotAvailableYet(const RpcServer::Params&) { throw MethodUnavailable(); }

}  // namespace

void RpcServer::RegisterKeyMethods() {
  Register("getnewaddress", NotAvailableYet);
  Register("getaddressfrompubkey", NotAvailableYet);
  Register("generatekey", NotAvailableYet);
  Register("validateaddress", NotAvailableYet);
  Register("createmultisig", NotAvailableYet);
}

void RpcServer::RegisterWalletFileMethods() {
  Register("setupwallet", NotAvailableYet);
  Register("createwallet", NotAvailableYet);
  Register("openwallet", NotAvailableYet);
  Register("dumpprivkey", NotAvailableYet);
}

void RpcServer::RegisterBalanceMethods() {
  Register("getbalance", NotAvailableYet);
  Register("listunspent", NotAvailableYet);
}

void RpcServer::RegisterTxBuildMethods() {
  Register("sendrawtransaction", NotAvailableYet);
  Register("createtransaction", NotAvailableYet);
  Register("preparerawtransaction", NotAvailableYet);
}

}  // namespace murn
