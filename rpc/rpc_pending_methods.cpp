// Method families whose handlers are not built yet. Each name is in the
// table already (so "help" lists all of them) and answers that it is not
// available; a family moves to a file of its own when its handlers land.
#include "rpc/rpc_server.h"

namespace murn {

namespace {

std::string NotAvailableYet(const RpcServer::Params&) { throw MethodUnavailable(); }

}  // namespace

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

}  // namespace murn
