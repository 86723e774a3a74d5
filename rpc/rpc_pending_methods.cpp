// Method families whose handlers are not built yet. Each name is in the
// table already (so "help" lists all of them) and answers that it is not
// available; a family moves to a file of its own when its handlers land.
#include "rpc/rpc_server.h"

namespace murn {

namespace {

std::string NotAvailableYet(const RpcServer::Params&) { throw MethodUnavailable(); }

}  // namespace

void RpcServer::RegisterNodeInfoMethods() {
  Register("getmempoolinfo", NotAvailableYet);
  Register("getrawmempool", NotAvailableYet);
  Register("estimatefee", NotAvailableYet);
  Register("getnetworkinfo", NotAvailableYet);
  Register("getpeerinfo", NotAvailableYet);
  Register("getmurninfo", NotAvailableYet);
}

void RpcServer::RegisterMiningInfoMethods() {
  Register("getmininginfo", NotAvailableYet);
  Register("getpoolinfo", NotAvailableYet);
  Register("getminerinfo", NotAvailableYet);
  Register("flushpools", NotAvailableYet);
}

void RpcServer::RegisterBlockTemplateMethods() {
  Register("getblocktemplate", NotAvailableYet);
  Register("submitblock", NotAvailableYet);
}

void RpcServer::RegisterTxQueryMethods() {
  Register("gettransaction", NotAvailableYet);
  Register("getutxosum", NotAvailableYet);
  Register("gettxout", NotAvailableYet);
}

void RpcServer::RegisterTxHistoryMethods() {
  Register("gettxhistory", NotAvailableYet);
}

void RpcServer::RegisterTestnetMethods() {
  Register("gettestnetparticipants", NotAvailableYet);
  Register("gettestnetsnap", NotAvailableYet);
}

void RpcServer::RegisterTokenMethods() {
  Register("gettokens", NotAvailableYet);
  Register("gettokenbalance", NotAvailableYet);
  Register("minttoken", NotAvailableYet);
  Register("sendtoken", NotAvailableYet);
  Register("gettokenhistory", NotAvailableYet);
  Register("getonchainstatus", NotAvailableYet);
}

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

void RpcServer::RegisterStakeMethods() {
  Register("stake", NotAvailableYet);
  Register("unstake", NotAvailableYet);
}

void RpcServer::RegisterPreparedStakeMethods() {
  Register("preparestake", NotAvailableYet);
  Register("prepareunstake", NotAvailableYet);
}

void RpcServer::RegisterStakingQueryMethods() {
  Register("getstake", NotAvailableYet);
  Register("getstakehistory", NotAvailableYet);
  Register("getlockuptiers", NotAvailableYet);
  Register("getstakinginfo", NotAvailableYet);
}

void RpcServer::RegisterValidatorQueryMethods() {
  Register("getvalidators", NotAvailableYet);
  Register("getblockendorsements", NotAvailableYet);
  Register("getvalidatorinfo", NotAvailableYet);
  Register("markvalidatorrewardspaid", NotAvailableYet);
  Register("getvalidatorhistory", NotAvailableYet);
}

void RpcServer::RegisterValidatorRegistrationMethods() {
  Register("registervalidator", NotAvailableYet);
  Register("deregistervalidator", NotAvailableYet);
  Register("prepareregistervalidator", NotAvailableYet);
  Register("preparederegistervalidator", NotAvailableYet);
}

void RpcServer::RegisterEndorsementMethods() {
  Register("endorseblock", NotAvailableYet);
}

void RpcServer::RegisterOrderBookMethods() {
  Register("postorder", NotAvailableYet);
  Register("getorderbook", NotAvailableYet);
  Register("cancelorder", NotAvailableYet);
  Register("getprice", NotAvailableYet);
}

}  // namespace murn
