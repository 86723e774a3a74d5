// Pages and endpoints not built yet: each answers NotFound of the path, as
// any unknown path does. A family moves to a file of its own when it is built.
#include "explorer/block_explorer.h"

namespace murn::explorer {

// The reply is built from req.path alone. No chain or explorer state is read, so the same request
// always gets the same answer.
HttpResponse BlockExplorer::ServeLanding(const HttpRequest& req) { return HttpResponse::NotFound(req.path); }
HttpResponse BlockExplorer::ServeWalletPage(const HttpRequest& req) { return HttpResponse::NotFound(req.path); }
HttpResponse BlockExplorer::ServeTiers(const HttpRequest& req) { return HttpResponse::NotFound(req.path); }
HttpResponse BlockExplorer::ServeMiningPage(const HttpRequest& req) { return HttpResponse::NotFound(req.path); }
HttpResponse BlockExplorer::ServeStaking(const HttpRequest& req) { return HttpResponse::NotFound(req.path); }
HttpResponse BlockExplorer::ServeVaultPage(const HttpRequest& req) { return HttpResponse::NotFound(req.path); }
HttpResponse BlockExplorer::ServeRichList(const HttpRequest& req) { return HttpResponse::NotFound(req.path); }
HttpResponse BlockExplorer::ServeBlocksPage(const HttpRequest& req) { return HttpResponse::NotFound(req.path); }
HttpResponse BlockExplorer::ServeValidatorsPage(const HttpRequest& req) { return HttpResponse::NotFound(req.path); }
HttpResponse BlockExplorer::ServeRulesPage(const HttpRequest& req) { return HttpResponse::NotFound(req.path); }
// The manifest and the icon get the same not-found reply as a page would.
HttpResponse BlockExplorer::ServeManifest(const HttpRequest& req) { return HttpResponse::NotFound(req.path); }
HttpResponse BlockExplorer::ServeIcon(const HttpRequest& req) { return HttpResponse::NotFound(req.path); }
// Whatever hash is requested, the reply is the same not-found answer for the path.
HttpResponse BlockExplorer::ServeBlock(const HttpRequest& req, const std::string&) {
  return HttpResponse::NotFound(req.path);
}
// The parsed height plays no part in the reply.
HttpResponse BlockExplorer::ServeBlockByHeight(const HttpRequest& req, uint64_t) {
  return HttpResponse::NotFound(req.path);
}
HttpResponse BlockExplorer::ServeTx(const HttpRequest& req, const std::string&) {
  return HttpResponse::NotFound(req.path);
}
HttpResponse BlockExplorer::ServeAddress(const HttpRequest& req, const std::string&) {
  return HttpResponse::NotFound(req.path);
}

}  // namespace murn::explorer
