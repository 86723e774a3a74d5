/*
 * Keeps a per-thread download flag that scopes set on entry and restore on exit.
 */
#include "net/download_scope.h"

namespace murn::net {
namespace {
thread_local bool t_downloading = false;
}  // namespace

// Saves the enclosing value for the destructor; an inner false inside an outer true leaves
// Active() true again afterwards.
DownloadScope::DownloadScope(bool downloading) : outer_(t_downloading) { t_downloading = downloading; }

DownloadScope::~DownloadScope() { t_downloading = outer_; }

bool DownloadScope::Active() { return t_downloading; }

}  // namespace murn::net
