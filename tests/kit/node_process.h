// A murn-node child process for end-to-end tests: its own scratch data
// directory, ports picked at run time, standard input from /dev/null or a
// pipe, standard output and error collected line by line (ANSI sequences
// removed) by a reader thread, JSON-RPC calls with the node's bearer token,
// signals, the exit status, and the memory and thread figures of
// /proc/<pid>/status.
//
// Start nodes from the test's main thread: the child is told to die with
// the thread that forked it, so a crashed test leaves no node behind.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kit/scratch_dir.h"

namespace murn::kit {

using namespace std::chrono_literals;

// The murn-node binary this build made (MURN_NODE_BIN in the environment
// overrides it).
std::string NodeBinaryPath();

// A TCP port that nothing listens on now, below the ephemeral range (so no
// outgoing connection takes it before the node binds), never handed out
// twice in one process.
uint16_t PickFreePort();

// Whether a TCP port on every interface can be bound now.
bool PortFree(uint16_t port);

// Removes ANSI escape sequences (CSI, OSC and two-byte ones) and carriage
// returns.
std::string StripAnsi(const std::string& text);

struct NodeOptions {
  // "--regtest", "--testnet" or "" for the main network.
  std::string network = "--regtest";
  // Adds --mine (and no --nomine); without it a regtest node gets --nomine.
  bool mine = false;
  // Peers as "host:port"; main and test networks always get one, so that no
  // built-in seed is ever dialled.
  std::vector<std::string> connect;
  // Appended as given (e.g. {"--miner", address}).
  std::vector<std::string> extra_args;
  // Standard input is a pipe for WriteStdin instead of /dev/null.
  bool stdin_pipe = false;
  // 0: picked at the first start and kept for restarts.
  uint16_t p2p_port = 0;
  uint16_t rpc_port = 0;
  // Passed as --explorerport, so no test binds the explorer's 8080.
  uint16_t explorer_port = 0;
  // Set in the child's environment ("NAME=value"), replacing an inherited
  // variable of the same name.
  std::vector<std::string> env;
  // Empty: NodeBinaryPath().
  std::string binary;
  // Run `binary` with exactly `extra_args` (no node options added); for
  // tests of the harness itself.
  bool raw_command = false;
};

struct ExitStatus {
  bool exited = false;  // exited normally with `code`
  int code = -1;
  int signal = 0;       // the signal that ended it, when not `exited`
  bool Clean() const { return exited && code == 0; }
  std::string Describe() const;
};

class NodeProcess {
 public:
  struct Line {
    bool is_stderr = false;
    std::string text;  // without the line end and ANSI sequences
  };

  // `name` prefixes diagnostics; `data_dir` empty: a scratch directory of
  // its own, removed with the object.
  explicit NodeProcess(std::string name = "node", std::string data_dir = "");
  // Kills a child still running (SIGKILL to its process group) and joins
  // the reader.
  ~NodeProcess();
  NodeProcess(const NodeProcess&) = delete;
  NodeProcess& operator=(const NodeProcess&) = delete;

  // Starts the binary; a previous run must have ended (WaitExit). Restarts
  // reuse the data directory and the ports. Throws std::runtime_error when
  // the child cannot be made.
  void Start(NodeOptions options = {});
  // Start again with the options of the last start, optionally changed.
  void Restart();
  void Restart(const NodeOptions& options) { Start(options); }

  // Waits until the RPC service answers getblockcount.
  bool WaitReady(std::chrono::milliseconds limit = 60s);

  pid_t pid() const { return pid_; }
  const std::string& name() const { return name_; }
  const std::string& data_dir() const { return data_dir_; }
  uint16_t p2p_port() const { return options_.p2p_port; }
  uint16_t rpc_port() const { return options_.rpc_port; }
  uint16_t explorer_port() const { return options_.explorer_port; }
  // "127.0.0.1:<p2p port>", for --connect.
  std::string p2p_address() const;
  const NodeOptions& options() const { return options_; }

  // --- Standard input (stdin_pipe only). ---
  bool WriteStdin(const std::string& text);
  void CloseStdin();

  // --- Output. Lines of both streams in arrival order; indexes count from
  // the first line of this object's first start and survive restarts. ---
  size_t LineCount() const;
  std::vector<Line> Lines(size_t from = 0) const;
  // Index of the first line at or after `from` containing `text` (of either
  // stream), waiting up to `limit`. On time-out, or when the child ended
  // without printing it, prints the last lines and answers nullopt.
  std::optional<size_t> WaitForLine(const std::string& text, std::chrono::milliseconds limit = 60s,
                                    size_t from = 0);
  // Lines at or after `from` containing `text`.
  size_t CountLines(const std::string& text, size_t from = 0) const;
  bool HasLine(const std::string& text, size_t from = 0) const { return CountLines(text, from) > 0; }
  // The last n lines as one text, each tagged "out| " or "err| ".
  std::string Tail(size_t n = 40) const;

  // --- JSON-RPC 2.0 over HTTP on 127.0.0.1 with the bearer token of
  // "<datadir>/rpc.token". `params_json` is the JSON array of parameters.
  // The whole response body, or nullopt when there is no answer. ---
  std::optional<std::string> RpcRaw(const std::string& method, const std::string& params_json = "[]");
  // The JSON text of "result" (strings keep their quotes); nullopt for an
  // error answer or none.
  std::optional<std::string> Rpc(const std::string& method, const std::string& params_json = "[]");
  std::optional<uint64_t> BlockCount();
  // The best block hash without quotes; empty when unknown.
  std::string BestBlockHash();
  // Peers getpeerinfo lists as inbound; 0 when there is no answer.
  size_t InboundPeerCount();
  // Polls until getblockcount reaches `height`.
  bool WaitForHeight(uint64_t height, std::chrono::milliseconds limit = 60s);
  // Passphrase for an encrypted rpc.token.
  void SetTokenPassphrase(std::string passphrase) { token_passphrase_ = std::move(passphrase); }
  // The token as read from the data directory; empty when unreadable.
  std::string ReadToken() const;

  // --- Process control. ---
  bool Running();
  bool Signal(int sig);
  // The exit status once the child ended within `limit`; nullopt while it
  // still runs (then the last lines are printed).
  std::optional<ExitStatus> WaitExit(std::chrono::milliseconds limit = 30s);
  // SIGTERM, then the wait for the exit; a child still running at the
  // limit is killed and nullopt answered.
  std::optional<ExitStatus> Stop(std::chrono::milliseconds limit = 30s);
  // SIGKILL to the process group, then reap.
  void Kill();

  // --- /proc/<pid>/status. ---
  std::optional<uint64_t> VmRssKb() const;
  std::optional<uint64_t> VmHwmKb() const;
  std::optional<uint32_t> Threads() const;

 private:
  void ReaderLoop(int out_fd, int err_fd);
  void Append(bool is_stderr, std::string& partial, const char* data, size_t n);
  void PrintFailure(const std::string& what) const;
  std::vector<std::string> BuildArgv() const;
  std::optional<uint64_t> StatusField(const char* key) const;

  std::string name_;
  std::unique_ptr<ScratchDir> scratch_;
  std::string data_dir_;
  NodeOptions options_;
  std::string token_passphrase_;

  // Read by samplers on other threads; written by the starting thread.
  std::atomic<pid_t> pid_{-1};
  std::atomic<bool> reaped_{true};
  std::optional<ExitStatus> status_;
  int stdin_fd_ = -1;
  std::thread reader_;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Line> lines_;
  size_t dropped_ = 0;   // lines dropped from the front to bound memory
  bool output_done_ = true;
};

}  // namespace murn::kit
