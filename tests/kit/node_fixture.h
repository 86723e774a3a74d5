// A node on a scratch data directory with run-time ports, started and
// stopped as the front end does. Header-only: users link murn_node.
#pragma once

#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/compat_socket.h"
#include "core/network_config.h"
#include "kit/scratch_dir.h"
#include "node/murn_node.h"
#include "node/murn_node_test_access.h"

namespace murn::kit {

// A free TCP port on every interface, as the peer server binds it.
inline uint16_t FreePort() {
  const int fd = compat::ListenTcp("0.0.0.0", 0, 1);
  if (fd < 0) throw std::runtime_error("no free port");
  const uint16_t port = compat::BoundPort(fd);
  compat::CloseSocket(fd);
  return port;
}

// Redirects std::cout and std::cerr into strings while alive, and puts the
// streams' number format back afterwards.
class ConsoleCapture {
 public:
  ConsoleCapture() : out_old_(std::cout.rdbuf(out_.rdbuf())), err_old_(std::cerr.rdbuf(err_.rdbuf())) {
    flags_ = std::cout.flags();
    precision_ = std::cout.precision();
  }
  ~ConsoleCapture() {
    std::cout.rdbuf(out_old_);
    std::cerr.rdbuf(err_old_);
    std::cout.flags(flags_);
    std::cout.precision(precision_);
  }
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;

  std::string Out() const { return out_.str(); }
  std::string Err() const { return err_.str(); }

 private:
  std::ostringstream out_;
  std::ostringstream err_;
  std::streambuf* out_old_;
  std::streambuf* err_old_;
  std::ios_base::fmtflags flags_;
  std::streamsize precision_;
};

class TestNode {
 public:
  explicit TestNode(std::string dir, NetworkConfig config = RegtestConfig()) : dir_(std::move(dir)), config_(config) {}
  ~TestNode() { Stop(); }
  TestNode(const TestNode&) = delete;
  TestNode& operator=(const TestNode&) = delete;

  // Builds the node (destroying a previous one first); seams optional.
  MurnNode& Build(NodeSeams seams = {}) {
    Stop();
    node_.reset();
    node_ = std::make_unique<MurnNode>(config_, dir_, std::move(seams));
    node_->SetP2PPort(FreePort());
    node_->Explorer().SetPort(0);
    return *node_;
  }
  // Builds when needed, then starts with the console captured.
  MurnNode& Start(NodeSeams seams = {}) {
    if (!node_) Build(std::move(seams));
    ConsoleCapture cap;
    node_->Start();
    out_ = cap.Out();
    err_ = cap.Err();
    return *node_;
  }
  // The front end's shutdown: flags cleared, listeners stopped, the mining
  // thread joined, grouped records flushed. The node itself stays until the
  // next Build or Destroy.
  void Stop() {
    if (!node_) return;
    node_->StopRunning();
    if (net::NodeServer* p2p = node_->PeerServer()) p2p->Stop();
    node_->Explorer().Stop();
    node_->JoinMiningThread();
    node_->Committer().FlushRecords();
  }
  void Destroy() {
    Stop();
    node_.reset();
  }
  // Stop, destroy and start again on the same directory.
  MurnNode& Restart(NodeSeams seams = {}) {
    Destroy();
    Build(std::move(seams));
    return Start();
  }

  MurnNode& node() { return *node_; }
  bool built() const { return node_ != nullptr; }
  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
  NetworkConfig config_;
  std::unique_ptr<MurnNode> node_;
  std::string out_;
  std::string err_;
};

}  // namespace murn::kit
