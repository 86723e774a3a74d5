/*
 * Runs the node binary as a child process for tests and watches it. Start settles ports, builds
 * argv and environment before fork, then execs the child with its output on pipes; a reader thread
 * splits both pipes into lines kept in a bounded deque behind mu_ and announces them on cv_. Tests
 * wait on those lines, or on JSON-RPC answers sent over HTTP with the token read from the data
 * directory. Stop sends SIGTERM and falls back to Kill; WaitExit and Kill reap the child and join
 * the reader, so every line is in after them. Line indices are absolute: dropped_ counts lines
 * trimmed off the front, so an index stays valid after trimming.
 */
#include "kit/node_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>

#include "core/wallet_crypto.h"

// The test's own environment, copied into the child's envp.
extern char** environ;

namespace murn::kit {

namespace {

// Beyond this the oldest lines go; a flood test can print a lot.
constexpr size_t kMaxLines = 200'000;

// One HTTP exchange on 127.0.0.1; the whole reply (the server closes).
std::optional<std::string> HttpExchange(uint16_t port, const std::string& request, int timeout_ms) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  // Milliseconds split into seconds and microseconds: 30,000 ms gives {30, 0}, 1,500 ms gives {1,
  // 500000}.
  timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  size_t off = 0;
  while (off < request.size()) {
    ssize_t n = ::send(fd, request.data() + off, request.size() - off, MSG_NOSIGNAL);
    if (n <= 0) {
      ::close(fd);
      return std::nullopt;
    }
    off += static_cast<size_t>(n);
  }
  std::string reply;
  char buf[16384];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // Only EINTR is retried; a receive time-out ends the read with whatever arrived.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    reply.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  // An empty reply counts as no answer.
  if (reply.empty()) return std::nullopt;
  return reply;
}

// The JSON value that starts at `pos` (object, array, string or scalar).
std::optional<std::string> JsonValueAt(const std::string& s, size_t pos) {
  while (pos < s.size() && std::isspace(static_cast<unsigned char>(s[pos]))) ++pos;
  if (pos >= s.size()) return std::nullopt;
  const size_t start = pos;
  // depth counts open brackets outside strings; the value ends when depth falls back to 0, or at a
  // top-level comma or closing bracket. In {"result":[1,2],"id":1}, starting after "result": gives
  // [1,2].
  int depth = 0;
  bool in_string = false;
  for (; pos < s.size(); ++pos) {
    const char c = s[pos];
    if (in_string) {
      if (c == '\\') {
        // Skipping the escaped byte keeps \" from ending the string.
        ++pos;
      } else if (c == '"') {
        in_string = false;
        // A top-level string value ends at its closing quote and keeps both quotes.
        if (depth == 0) return s.substr(start, pos + 1 - start);
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (depth == 0) return s.substr(start, pos - start);  // scalar ended by the container
      if (--depth == 0) return s.substr(start, pos + 1 - start);
    } else if (c == ',' && depth == 0) {
      // A scalar such as 12 in 12,"id":1 ends at the comma; spaces before the comma stay and
      // callers Trim them.
      return s.substr(start, pos - start);
    }
  }
  // Text that runs out outside any container or string is returned whole; an unclosed container or
  // string gives nothing.
  if (depth == 0 && !in_string) return s.substr(start);
  return std::nullopt;
}

// Removes whitespace from both ends.
std::string Trim(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  return s.substr(i);
}

}  // namespace

bool PortFree(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  // A bind on every interface that fails, for whatever reason, reports the port as not free.
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

std::string NodeBinaryPath() {
  // A non-empty MURN_NODE_BIN wins; otherwise the build-time MURN_NODE_BINARY, else the plain name
  // "murn-node".
  if (const char* env = std::getenv("MURN_NODE_BIN"); env && *env) return env;
#ifdef MURN_NODE_BINARY
  return MURN_NODE_BINARY;
#else
  return "murn-node";
#endif
}

uint16_t PickFreePort() {
  // These statics are shared by every caller in the process and guarded by mu; handed_out keeps
  // two NodeProcess objects from getting the same port before either child has bound it.
  static std::mutex mu;
  static std::set<uint16_t> handed_out;
  static std::mt19937 rng(static_cast<uint32_t>(::getpid()) * 2654435761u ^
                          static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
  std::lock_guard lock(mu);
  std::uniform_int_distribution<int> dist(20'000, 32'000);
  for (int attempt = 0; attempt < 2'000; ++attempt) {
    const auto port = static_cast<uint16_t>(dist(rng));
    // A port is also skipped when the port above it was handed out: with 25001 taken, 25000 is
    // passed over. The range tops out at 32,000, so port + 1 cannot wrap.
    if (handed_out.count(port) || handed_out.count(static_cast<uint16_t>(port + 1))) continue;
    if (!PortFree(port)) continue;
    handed_out.insert(port);
    return port;
  }
  // Reached only after 2,000 draws all failed.
  throw std::runtime_error("no free port in 20000-32000");
}

// Drops carriage returns and terminal escape sequences, keeping all other bytes.
std::string StripAnsi(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r') continue;
    if (c != '\033') {
      out.push_back(c);
      continue;
    }
    // A lone ESC at the very end is dropped.
    if (i + 1 >= text.size()) break;
    const char kind = text[i + 1];
    if (kind == '[') {  // CSI: parameters, then one final byte 0x40-0x7E
      size_t j = i + 2;
      while (j < text.size() && !(text[j] >= 0x40 && text[j] <= 0x7E)) ++j;
      // i lands on the final byte and the loop's ++i steps past it: in "\033[31mX", j stops at 'm'
      // and the next byte read is X.
      i = j;
    } else if (kind == ']') {  // OSC: up to BEL or ESC backslash
      size_t j = i + 2;
      while (j < text.size() && text[j] != '\a' && !(text[j] == '\033' && j + 1 < text.size() && text[j + 1] == '\\'))
        ++j;
      i = (j < text.size() && text[j] == '\033') ? j + 1 : j;
    } else {
      // With the loop's ++i this skips ESC and the one byte after it.
      i += 1;  // two-byte sequence such as ESC c
    }
  }
  return out;
}

// A normal exit gives its code; otherwise the signal number and its strsignal name.
std::string ExitStatus::Describe() const {
  if (exited) return "exit status " + std::to_string(code);
  return "killed by signal " + std::to_string(signal) + " (" + strsignal(signal) + ")";
}

// With no data_dir the object owns a scratch directory and the node's data goes in its "data"
// subdirectory, which lasts as long as the object.
NodeProcess::NodeProcess(std::string name, std::string data_dir) : name_(std::move(name)) {
  if (data_dir.empty()) {
    scratch_ = std::make_unique<ScratchDir>("murn-" + name_);
    data_dir_ = scratch_->path() + "/data";
  } else {
    data_dir_ = std::move(data_dir);
  }
}

// A live child is killed (which also joins the reader); the join here covers a child reaped
// earlier by Running.
NodeProcess::~NodeProcess() {
  if (pid_ > 0 && !reaped_) Kill();
  CloseStdin();
  if (reader_.joinable()) reader_.join();
}

std::string NodeProcess::p2p_address() const { return "127.0.0.1:" + std::to_string(options_.p2p_port); }

// With raw_command only extra_args follow the binary; otherwise network, mining flag, the three
// ports and each --connect peer come first and extra_args last.
std::vector<std::string> NodeProcess::BuildArgv() const {
  std::vector<std::string> argv{options_.binary.empty() ? NodeBinaryPath() : options_.binary};
  if (options_.raw_command) {
    argv.insert(argv.end(), options_.extra_args.begin(), options_.extra_args.end());
    return argv;
  }
  if (!options_.network.empty()) argv.push_back(options_.network);
  if (options_.mine) {
    argv.push_back("--mine");
  } else if (options_.network == "--regtest") {
    argv.push_back("--nomine");
  }
  argv.insert(argv.end(), {"--datadir", data_dir_, "--rpcport", std::to_string(options_.rpc_port), "--p2pport",
                           std::to_string(options_.p2p_port), "--explorerport",
                           std::to_string(options_.explorer_port)});
  for (const auto& peer : options_.connect) argv.insert(argv.end(), {"--connect", peer});
  argv.insert(argv.end(), options_.extra_args.begin(), options_.extra_args.end());
  return argv;
}

void NodeProcess::Start(NodeOptions options) {
  if (pid_ > 0 && !reaped_) throw std::runtime_error(name_ + ": Start while the previous run is alive");
  // The old reader must be joined first: assigning a new thread to a joinable std::thread calls
  // std::terminate.
  if (reader_.joinable()) reader_.join();
  CloseStdin();
  // Ports of the previous run are kept, so a restart listens where it did before unless the new
  // options name other ports; a zero port means pick one.
  const uint16_t keep_p2p = options_.p2p_port;
  const uint16_t keep_rpc = options_.rpc_port;
  const uint16_t keep_explorer = options_.explorer_port;
  options_ = std::move(options);
  if (!options_.raw_command) {
    if (!options_.p2p_port) options_.p2p_port = keep_p2p ? keep_p2p : PickFreePort();
    if (!options_.rpc_port) options_.rpc_port = keep_rpc ? keep_rpc : PickFreePort();
    if (!options_.explorer_port) options_.explorer_port = keep_explorer ? keep_explorer : PickFreePort();
    // Away from the regression-test network a node with no peer to dial
    // would try the built-in seed hosts; never let it leave the machine.
    if (options_.network != "--regtest" && options_.connect.empty()) {
      throw std::runtime_error(name_ + ": main and test networks need a --connect peer");
    }
  }

  // Everything the child needs is made before fork: after it, only
  // async-signal-safe calls are allowed.
  const std::vector<std::string> args = BuildArgv();
  // These pointers point into args, which stays alive through fork and execve.
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // The given variables replace inherited ones of the same name.
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    const std::string var(*e);
    // The name keeps its '=', so a given "MURN_X=1" replaces an inherited "MURN_X=0" but not
    // "MURN_XY=0"; the given variables are appended after the inherited ones.
    const std::string name = var.substr(0, var.find('=') + 1);
    bool replaced = false;
    for (const auto& mine : options_.env) replaced = replaced || mine.compare(0, name.size(), name) == 0;
    if (!replaced) env_text.push_back(var);
  }
  for (const auto& e : options_.env) env_text.push_back(e);
  std::vector<char*> envp;
  for (const auto& e : env_text) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  // The child's stdin is either a pipe the test writes or /dev/null, never the test's own
  // terminal.
  int out_pipe[2], err_pipe[2], in_pipe[2] = {-1, -1};
  // Every end is close-on-exec; dup2 clears that flag on descriptors 0, 1 and 2, so only those
  // survive into the node.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  if (options_.stdin_pipe) {
    if (::pipe2(in_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  } else {
    in_pipe[0] = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (in_pipe[0] < 0) throw std::runtime_error("cannot open /dev/null");
  }
  // Taken before fork so the child can tell whether the parent died before PR_SET_PDEATHSIG took
  // hold.
  const pid_t parent = ::getpid();
  // Flushed so no pending test output sits in the copy of the stdio buffers the child inherits.
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);

  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent is already gone, so the child exits at once.
    if (::getppid() != parent) _exit(126);
    // A group of its own, so that Kill also reaches anything it started.
    ::setpgid(0, 0);
    ::dup2(in_pipe[0], 0);
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    // Signals the test process blocks or ignores must not carry over.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    ::execve(argv[0], argv.data(), envp.data());
    // The failure text goes to the stderr pipe, so it shows up in the captured lines; the child
    // exits with 127.
    const char msg[] = "exec of the node binary failed\n";
    ssize_t ignored = ::write(2, msg, sizeof msg - 1);
    (void)ignored;
    _exit(127);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  ::close(in_pipe[0]);
  // The parent closed the child's ends above, so the read ends see EOF once the child and its
  // group close them; without stdin_pipe the /dev/null descriptor is closed and no stdin remains.
  stdin_fd_ = options_.stdin_pipe ? in_pipe[1] : -1;
  pid_ = pid;
  reaped_ = false;
  // Cleared for the new run; output_done_ is reset under the lock because waiters read it there.
  status_.reset();
  {
    std::lock_guard lock(mu_);
    output_done_ = false;
  }
  // The reader thread takes over both read ends and closes them.
  reader_ = std::thread([this, o = out_pipe[0], e = err_pipe[0]] { ReaderLoop(o, e); });
}

// Reuses the stored options, whose ports are now filled in, so the node comes back on the same
// ports.
void NodeProcess::Restart() { Start(options_); }

// Index 0 is stdout, 1 stderr; a pipe is closed on EOF or a read error, and the loop ends when
// both are closed. The 1 s poll time-out only makes the loop go round again.
void NodeProcess::ReaderLoop(int out_fd, int err_fd) {
  std::string partial[2];
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  int open = 2;
  char buf[65536];
  while (open > 0) {
    int r = ::poll(fds, 2, 1000);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      // An interrupted or empty read waits for the next poll.
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
        continue;
      }
      Append(i == 1, partial[i], buf, static_cast<size_t>(n));
    }
  }
  for (int i = 0; i < 2; ++i) {
    if (fds[i].fd >= 0) ::close(fds[i].fd);
  }
  std::lock_guard lock(mu_);
  for (int i = 0; i < 2; ++i) {
    // Text left without a final newline still becomes a line.
    if (!partial[i].empty()) lines_.push_back(Line{i == 1, StripAnsi(partial[i])});
  }
  // Lets WaitForLine stop waiting once no more lines can come.
  output_done_ = true;
  cv_.notify_all();
}

// Appends the bytes to the stream's unfinished text and moves every complete line out: with "ab"
// kept and "c\nde" arriving, "abc" becomes a line and "de" stays.
void NodeProcess::Append(bool is_stderr, std::string& partial, const char* data, size_t n) {
  // Read once per process; echoing happens outside the lock.
  static const bool echo = std::getenv("MURN_NODE_ECHO") != nullptr;
  partial.append(data, n);
  std::vector<Line> complete;
  size_t start = 0;
  for (size_t nl; (nl = partial.find('\n', start)) != std::string::npos; start = nl + 1) {
    complete.push_back(Line{is_stderr, StripAnsi(partial.substr(start, nl - start))});
  }
  partial.erase(0, start);
  if (complete.empty()) return;
  if (echo) {
    for (const auto& l : complete) std::fprintf(stderr, "[%s %s] %s\n", name_.c_str(), is_stderr ? "err" : "out", l.text.c_str());
  }
  std::lock_guard lock(mu_);
  for (auto& l : complete) lines_.push_back(std::move(l));
  // At most kMaxLines stay; each trimmed line raises dropped_ so absolute indices keep their
  // meaning.
  while (lines_.size() > kMaxLines) {
    lines_.pop_front();
    ++dropped_;
  }
  cv_.notify_all();
}

// Loops over partial writes; false when there is no stdin pipe or a write fails.
bool NodeProcess::WriteStdin(const std::string& text) {
  if (stdin_fd_ < 0) return false;
  size_t off = 0;
  while (off < text.size()) {
    ssize_t n = ::write(stdin_fd_, text.data() + off, text.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

void NodeProcess::CloseStdin() {
  if (stdin_fd_ >= 0) ::close(stdin_fd_);
  stdin_fd_ = -1;
}

// The absolute index the next line will get, usable as `from` for later waits.
size_t NodeProcess::LineCount() const {
  std::lock_guard lock(mu_);
  return dropped_ + lines_.size();
}

std::vector<NodeProcess::Line> NodeProcess::Lines(size_t from) const {
  std::lock_guard lock(mu_);
  // With dropped_ 10, from 15 starts at deque slot 5 and from 4 starts at the oldest line kept.
  const size_t first = from > dropped_ ? from - dropped_ : 0;
  if (first >= lines_.size()) return {};
  return std::vector<Line>(lines_.begin() + static_cast<std::ptrdiff_t>(first), lines_.end());
}

// Returns the absolute index of the first line at or after `from` containing `text`.
std::optional<size_t> NodeProcess::WaitForLine(const std::string& text, std::chrono::milliseconds limit, size_t from) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::unique_lock lock(mu_);
  size_t next = from;
  for (;;) {
    for (size_t i = next > dropped_ ? next - dropped_ : 0; i < lines_.size(); ++i) {
      if (lines_[i].text.find(text) != std::string::npos) return dropped_ + i;
    }
    // Each wake-up only scans lines that arrived since the last scan.
    next = dropped_ + lines_.size();
    if (output_done_) break;
    // The clock is checked as well, so a time-out is only taken once the deadline has really
    // passed.
    if (cv_.wait_until(lock, deadline) == std::cv_status::timeout && std::chrono::steady_clock::now() >= deadline) {
      // One last look at what arrived with the wake-up.
      for (size_t i = next > dropped_ ? next - dropped_ : 0; i < lines_.size(); ++i) {
        if (lines_[i].text.find(text) != std::string::npos) return dropped_ + i;
      }
      break;
    }
  }
  // Read while still locked; the lock is released before PrintFailure because Tail takes mu_
  // again.
  const bool ended = output_done_;
  lock.unlock();
  PrintFailure(std::string(ended ? "output ended" : "timed out") + " waiting for \"" + text + "\"");
  return std::nullopt;
}

size_t NodeProcess::CountLines(const std::string& text, size_t from) const {
  std::lock_guard lock(mu_);
  size_t n = 0;
  for (size_t i = from > dropped_ ? from - dropped_ : 0; i < lines_.size(); ++i) {
    if (lines_[i].text.find(text) != std::string::npos) ++n;
  }
  return n;
}

// The last n lines kept, each marked with its stream.
std::string NodeProcess::Tail(size_t n) const {
  std::lock_guard lock(mu_);
  std::string out;
  const size_t first = lines_.size() > n ? lines_.size() - n : 0;
  for (size_t i = first; i < lines_.size(); ++i) {
    out += lines_[i].is_stderr ? "err| " : "out| ";
    out += lines_[i].text;
    out += "\n";
  }
  return out;
}

// The exit status shows only once the child has been reaped.
void NodeProcess::PrintFailure(const std::string& what) const {
  std::ostringstream s;
  s << "[" << name_ << " pid " << pid_.load() << "] " << what;
  if (status_) s << " (" << status_->Describe() << ")";
  s << "; last lines:\n" << Tail(40);
  std::cerr << s.str() << std::flush;
}

// A file of only letters, digits, spaces and newlines is a plain token, its first line trimmed;
// anything else is decrypted with token_passphrase_. A missing file, an empty passphrase or a
// failed decryption gives an empty token.
std::string NodeProcess::ReadToken() const {
  std::ifstream f(data_dir_ + "/rpc.token", std::ios::binary);
  if (!f) return "";
  std::string content((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (content.empty()) return "";
  bool plain = true;
  for (unsigned char c : content) {
    if (!(std::isalnum(c) || c == '\n' || c == '\r' || c == ' ')) plain = false;
  }
  if (!plain) {
    if (token_passphrase_.empty()) return "";
    try {
      return Trim(wallet_crypto::DecryptWallet(Bytes(content.begin(), content.end()), token_passphrase_));
    } catch (const std::exception&) {
      return "";
    }
  }
  return Trim(content.substr(0, content.find('\n')));
}

std::optional<std::string> NodeProcess::RpcRaw(const std::string& method, const std::string& params_json) {
  const std::string token = ReadToken();
  if (token.empty()) return std::nullopt;
  // Method and params go in verbatim, so params_json must already be valid JSON.
  const std::string body =
      "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"" + method + "\",\"params\":" + params_json + "}";
  // Connection: close makes the server end the reply by closing, which is how HttpExchange knows
  // it has all of it.
  const std::string request = "POST / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(options_.rpc_port) +
                              "\r\nAuthorization: Bearer " + token +
                              "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                              "\r\nConnection: close\r\n\r\n" + body;
  // Generous: key derivation under the sanitizers on a loaded 2-core machine
  // takes seconds.
  auto reply = HttpExchange(options_.rpc_port, request, 30'000);
  if (!reply) return std::nullopt;
  // The status line is not looked at; the body is everything after the blank line.
  const size_t head_end = reply->find("\r\n\r\n");
  if (head_end == std::string::npos) return std::nullopt;
  return reply->substr(head_end + 4);
}

std::optional<std::string> NodeProcess::Rpc(const std::string& method, const std::string& params_json) {
  auto body = RpcRaw(method, params_json);
  if (!body) return std::nullopt;
  // 9 is the length of "result":, so the value starts right after it.
  const size_t at = body->find("\"result\":");
  if (at == std::string::npos) return std::nullopt;
  auto value = JsonValueAt(*body, at + 9);
  // A JSON null result reads the same as no answer.
  if (!value || Trim(*value) == "null") return std::nullopt;
  return Trim(*value);
}

std::optional<uint64_t> NodeProcess::BlockCount() {
  auto r = Rpc("getblockcount");
  // The result must start with a digit: 42 becomes 42, a quoted or negative value gives nothing.
  if (!r || r->empty() || !std::isdigit(static_cast<unsigned char>((*r)[0]))) return std::nullopt;
  return std::strtoull(r->c_str(), nullptr, 10);
}

std::string NodeProcess::BestBlockHash() {
  auto r = Rpc("getbestblockhash");
  // Strips the quotes: "abcd" in quotes becomes abcd.
  if (!r || r->size() < 2 || r->front() != '"') return "";
  return r->substr(1, r->size() - 2);
}

size_t NodeProcess::InboundPeerCount() {
  const std::string list = Rpc("getpeerinfo").value_or("");
  const std::string mark = "\"inbound\":true";
  size_t n = 0;
  // Counts the exact text "inbound":true, with no space after the colon.
  for (size_t at = list.find(mark); at != std::string::npos; at = list.find(mark, at + 1)) ++n;
  return n;
}

// Polls every 100 ms and gives up early once the child has exited.
bool NodeProcess::WaitReady(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (BlockCount()) return true;
    if (!Running()) break;
    std::this_thread::sleep_for(100ms);
  }
  PrintFailure("RPC never answered getblockcount");
  return false;
}

// Polls every 200 ms; the failure line reports the last height the node answered.
bool NodeProcess::WaitForHeight(uint64_t height, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::optional<uint64_t> last;
  while (std::chrono::steady_clock::now() < deadline) {
    last = BlockCount();
    if (last && *last >= height) return true;
    if (!Running()) break;
    std::this_thread::sleep_for(200ms);
  }
  PrintFailure("height " + std::to_string(height) + " not reached (last answer " +
               (last ? std::to_string(*last) : std::string("none")) + ")");
  return false;
}

// Reaps without blocking and records how the child ended; once reaped it stays reported as not
// running.
bool NodeProcess::Running() {
  if (pid_ <= 0 || reaped_) return false;
  int status = 0;
  const pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == pid_) {
    reaped_ = true;
    ExitStatus s;
    s.exited = WIFEXITED(status);
    s.code = s.exited ? WEXITSTATUS(status) : -1;
    s.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    status_ = s;
    return false;
  }
  return true;
}

// Sent to the node's own pid only, not its process group.
bool NodeProcess::Signal(int sig) { return pid_ > 0 && !reaped_ && ::kill(pid_, sig) == 0; }

// Polls every 20 ms; on time-out it reports and returns nothing without killing. After the exit
// the whole group is killed and the reader joined, so every line is in.
std::optional<ExitStatus> NodeProcess::WaitExit(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (Running()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      PrintFailure("still running after " + std::to_string(limit.count()) + " ms");
      return std::nullopt;
    }
    std::this_thread::sleep_for(20ms);
  }
  // Whatever it left running would hold the output pipes open.
  ::kill(-pid_.load(), SIGKILL);
  // The reader drains what the child wrote before it ended.
  if (reader_.joinable()) reader_.join();
  return status_;
}

// A child already gone yields its last status, which is empty if none was ever recorded.
std::optional<ExitStatus> NodeProcess::Stop(std::chrono::milliseconds limit) {
  if (!Running()) return status_;
  Signal(SIGTERM);
  auto status = WaitExit(limit);
  if (!status) Kill();
  return status;
}

// Kills the process group and the pid itself, then blocks in waitpid; the recorded status is
// always "killed by SIGKILL".
void NodeProcess::Kill() {
  if (pid_ <= 0 || reaped_) return;
  ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  reaped_ = true;
  status_ = ExitStatus{false, -1, SIGKILL};
  if (reader_.joinable()) reader_.join();
}

// Reads /proc/<pid>/status lines such as "VmRSS:     1234 kB"; strtoull skips the spaces and stops
// at " kB", giving 1234. The ':' check stops "Threads" from matching a longer key.
std::optional<uint64_t> NodeProcess::StatusField(const char* key) const {
  if (pid_ <= 0 || reaped_) return std::nullopt;
  std::ifstream f("/proc/" + std::to_string(pid_.load()) + "/status");
  std::string line;
  const size_t key_len = std::strlen(key);
  while (std::getline(f, line)) {
    if (line.compare(0, key_len, key) == 0 && line.size() > key_len && line[key_len] == ':') {
      return std::strtoull(line.c_str() + key_len + 1, nullptr, 10);
    }
  }
  return std::nullopt;
}

std::optional<uint64_t> NodeProcess::VmRssKb() const { return StatusField("VmRSS"); }
std::optional<uint64_t> NodeProcess::VmHwmKb() const { return StatusField("VmHWM"); }
std::optional<uint32_t> NodeProcess::Threads() const {
  auto v = StatusField("Threads");
  if (!v) return std::nullopt;
  // Narrowed to 32 bits.
  return static_cast<uint32_t>(*v);
}

}  // namespace murn::kit
