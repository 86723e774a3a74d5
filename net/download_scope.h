// Marks the calling thread, while a scope lives, as offering the chain a
// block that a peer sent while this node is still behind the heights its
// peers announced: the commit that follows on this thread may group the
// block's stored records with those of the next blocks.
#pragma once

namespace murn::net {

class DownloadScope {
 public:
  explicit DownloadScope(bool downloading);
  ~DownloadScope();
  DownloadScope(const DownloadScope&) = delete;
  DownloadScope& operator=(const DownloadScope&) = delete;

  // Whether the innermost scope on this thread marks a download.
  static bool Active();

 private:
  bool outer_;
};

}  // namespace murn::net
