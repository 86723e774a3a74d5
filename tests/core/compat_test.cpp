// The platform layer on the real system: a pseudo-terminal, files in a
// temporary folder, sockets on 127.0.0.1 with ports chosen at run time.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>

#include "core/compat_console.h"
#include "core/compat_file.h"
#include "core/compat_random.h"
#include "core/compat_socket.h"

namespace murn::compat {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// ---------------------------------------------------------------- console

// Puts fd on standard input for the lifetime of the object.
class StdinRedirect {
 public:
  // The dup keeps the real standard input open, so the destructor can put it back after dup2
  // replaces descriptor 0.
  explicit StdinRedirect(int fd) : saved_(::dup(STDIN_FILENO)) { ::dup2(fd, STDIN_FILENO); }
  ~StdinRedirect() {
    ::dup2(saved_, STDIN_FILENO);
    ::close(saved_);
  }

 private:
  int saved_;
};

// Opens a pseudo-terminal pair; slave stays -1 if any step fails, which the tests turn into an
// assertion failure.
struct Pty {
  int master = -1, slave = -1;
  Pty() {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
    const char* name = ptsname(master);
    if (name) slave = ::open(name, O_RDWR | O_NOCTTY);
  }
  ~Pty() {
    if (slave >= 0) ::close(slave);
    if (master >= 0) ::close(master);
  }
};

// On a failed tcgetattr the zeroed termios is returned, so a comparison fails instead of reading
// garbage.
termios Attr(int fd) {
  termios t{};
  tcgetattr(fd, &t);
  return t;
}

// Everything but ECHO in c_lflag is compared.
void ExpectSameExceptEcho(const termios& a, const termios& b) {
  EXPECT_EQ(a.c_iflag, b.c_iflag);
  EXPECT_EQ(a.c_oflag, b.c_oflag);
  EXPECT_EQ(a.c_cflag, b.c_cflag);
  EXPECT_EQ(a.c_lflag & ~tcflag_t(ECHO), b.c_lflag & ~tcflag_t(ECHO));
  EXPECT_EQ(0, std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc));
}

TEST(CompatConsole, EchoTogglesOnlyEchoOnATerminal) {
  Pty pty;
  ASSERT_GE(pty.slave, 0) << "no pseudo-terminal";
  StdinRedirect in(pty.slave);
  const termios before = Attr(pty.slave);
  // A fresh pseudo-terminal echoes by default; without this, the test below could not tell whether
  // echo was switched.
  ASSERT_TRUE(before.c_lflag & ECHO);

  ConsoleEchoOff();
  termios off = Attr(pty.slave);
  EXPECT_FALSE(off.c_lflag & ECHO);
  ExpectSameExceptEcho(before, off);

  // A second Off is not counted, so the single On that follows must restore echo.
  ConsoleEchoOff();  // no nesting: one On undoes both
  ConsoleEchoOn();
  termios on = Attr(pty.slave);
  EXPECT_TRUE(on.c_lflag & ECHO);
  ExpectSameExceptEcho(before, on);
}

TEST(CompatConsole, TypedAheadInputSurvives) {
  Pty pty;
  ASSERT_GE(pty.slave, 0) << "no pseudo-terminal";
  StdinRedirect in(pty.slave);
  const char typed[] = "typed ahead\n";
  ASSERT_EQ(::write(pty.master, typed, sizeof typed - 1), ssize_t(sizeof typed - 1));
  // Input is handed to the slave side by the line discipline without a fixed timing, so the wait
  // lets the line arrive before echo is changed.
  std::this_thread::sleep_for(50ms);  // let the line discipline take it
  ConsoleEchoOff();
  ConsoleEchoOn();
  // Non-blocking mode makes a discarded line show up as a failed read instead of a hang.
  int flags = fcntl(pty.slave, F_GETFL);
  fcntl(pty.slave, F_SETFL, flags | O_NONBLOCK);
  char buf[64] = {};
  ssize_t n = ::read(pty.slave, buf, sizeof buf);
  ASSERT_GT(n, 0) << "typed-ahead input was discarded";
  EXPECT_EQ(std::string(buf, size_t(n)), typed);
}

// Standard input here is a regular file, not a terminal: ConsoleEchoOff and ConsoleEchoOn must
// leave it readable from the start.
TEST(CompatConsole, RedirectedInputIsLeftAloneAndStillReads) {
  char path[] = "/tmp/murn_stdin_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const char line[] = "passphrase\n";
  ASSERT_EQ(::write(fd, line, sizeof line - 1), ssize_t(sizeof line - 1));
  ::lseek(fd, 0, SEEK_SET);
  {
    StdinRedirect in(fd);
    ConsoleEchoOff();
    char buf[64] = {};
    ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    ConsoleEchoOn();
    // A failed read gives n = -1, so it is clamped to an empty string instead of being cast to a
    // huge size.
    EXPECT_EQ(std::string(buf, n > 0 ? size_t(n) : 0), line);
  }
  ::close(fd);
  ::unlink(path);
}

// ---------------------------------------------------------------- files

class CompatFile : public ::testing::Test {
 protected:
  // Each test gets its own new folder under /tmp, so entry counts only see its own files.
  void SetUp() override {
    char tmpl[] = "/tmp/murn_file_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    // Some tests take write permission away from the folder, and remove_all needs it back to
    // delete the contents.
    fs::permissions(dir_, fs::perms::owner_all, ec);
    fs::remove_all(dir_, ec);
  }
  static std::string Read(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  // lstat reports a link itself rather than its target; 0 means the path is missing.
  static unsigned Mode(const std::string& p) {
    struct stat st{};
    if (::lstat(p.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
  }
  // Counts the folder's entries, so a temporary left behind by WriteFileAtomic shows up as an
  // extra one.
  size_t Entries() const { return size_t(std::distance(fs::directory_iterator(dir_), fs::directory_iterator())); }

  std::string dir_;
};

// Sets the process umask and restores the previous one at scope end; umask is process-wide, so
// tests must not leave it changed.
struct UmaskGuard {
  mode_t old;
  explicit UmaskGuard(mode_t m) : old(::umask(m)) {}
  ~UmaskGuard() { ::umask(old); }
};

TEST_F(CompatFile, WriteFileAtomicCreatesWithItsMode) {
  UmaskGuard umask(022);
  const std::string path = dir_ + "/miner.key";
  std::string error;
  ASSERT_TRUE(WriteFileAtomic(path, std::string("secret\0bytes", 12), 0600, &error)) << error;
  EXPECT_EQ(Mode(path), 0600u);
  EXPECT_EQ(Read(path), std::string("secret\0bytes", 12));
  // The only entry is the target itself, so no temporary file remains.
  EXPECT_EQ(Entries(), 1u);  // no temporary left

  // The mode is given at creation, not set afterwards: the umask still
  // narrows it, which a chmod after writing would undo.
  UmaskGuard strict(077);
  const std::string other = dir_ + "/index";
  ASSERT_TRUE(WriteFileAtomic(other, Bytes{1, 2, 3}, 0644, &error)) << error;
  // 0644 under umask 077 leaves 0644 & ~077 = 0600.
  EXPECT_EQ(Mode(other), 0600u);
}

TEST_F(CompatFile, WriteFileAtomicReplacesFileAndLink) {
  UmaskGuard umask(022);
  const std::string path = dir_ + "/rpc.token";
  std::string error;
  ASSERT_TRUE(WriteFileAtomic(path, std::string_view("old"), 0644, &error)) << error;
  ASSERT_TRUE(WriteFileAtomic(path, std::string_view("new contents"), 0600, &error)) << error;
  EXPECT_EQ(Read(path), "new contents");
  // The replacement takes the new call's mode, 0600, not the old file's 0644.
  EXPECT_EQ(Mode(path), 0600u);
  ASSERT_TRUE(WriteFileAtomic(path, std::string_view(""), 0600, &error)) << error;
  // Empty contents still produce an empty file.
  EXPECT_EQ(Read(path), "");

  // A link planted at the target is replaced; what it points at is untouched.
  const std::string victim = dir_ + "/victim";
  ASSERT_TRUE(WriteFileAtomic(victim, std::string_view("keep me"), 0644, &error));
  const std::string link = dir_ + "/wallet.key";
  ASSERT_EQ(::symlink(victim.c_str(), link.c_str()), 0);
  // The link is replaced by a regular file, not followed, so victim keeps its contents.
  ASSERT_TRUE(WriteFileAtomic(link, std::string_view("key"), 0600, &error)) << error;
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(link)));
  EXPECT_EQ(Read(link), "key");
  EXPECT_EQ(Read(victim), "keep me");
  // rpc.token, victim and wallet.key, with no temporary.
  EXPECT_EQ(Entries(), 3u);
}

// Runs fn in a child process and answers its exit status (for tests that
// change credentials or limits).
int InChild(const std::function<int()>& fn) {
  // _exit ends the child with fn's answer without running the parent's exit handlers or test
  // teardown; a child killed by a signal reads as 100.
  pid_t pid = fork();
  if (pid == 0) _exit(fn());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

TEST_F(CompatFile, UnwritableFolderKeepsOldFile) {
  const std::string path = dir_ + "/miner.key";
  ASSERT_TRUE(WriteFileAtomic(path, std::string_view("old key"), 0644));
  // Root ignores folder permissions, so it writes as an unprivileged user.
  const bool root = geteuid() == 0;
  // Root bypasses permission checks, so the owner keeps write access while the child switches to
  // uid and gid 65534, to whom the folder is read and search only.
  if (root)
    fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  else
    fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
  int rc = InChild([&] {
    // Distinct codes say where the child stopped: 2 the identity switch failed, 3 the write
    // wrongly succeeded, 4 the error text was wrong.
    if (root && (setgid(65534) != 0 || setuid(65534) != 0)) return 2;
    std::string error;
    if (WriteFileAtomic(path, std::string_view("new key"), 0600, &error)) return 3;
    return error.find("Permission denied") != std::string::npos ? 0 : 4;
  });
  EXPECT_EQ(rc, 0);
  // Write access must come back before the old file is read and the folder counted.
  fs::permissions(dir_, fs::perms::owner_all);
  EXPECT_EQ(Read(path), "old key");
  // The failed write left no temporary in the folder.
  EXPECT_EQ(Entries(), 1u);
}

TEST_F(CompatFile, FailedWriteRemovesTemporary) {
  const std::string path = dir_ + "/blocks.idx";
  ASSERT_TRUE(WriteFileAtomic(path, std::string_view("old index"), 0644));
  int rc = InChild([&] {
    // Without ignoring SIGXFSZ, exceeding the size limit would kill the child instead of making
    // the write fail with EFBIG.
    signal(SIGXFSZ, SIG_IGN);
    rlimit lim{16, 16};  // the write stops with EFBIG after 16 bytes
    if (setrlimit(RLIMIT_FSIZE, &lim) != 0) return 2;
    std::string error;
    // 4,096 bytes cross the 16-byte limit, so the temporary's write fails partway.
    if (WriteFileAtomic(path, std::string(4096, 'x'), 0644, &error)) return 3;
    return error.find("cannot write") != std::string::npos ? 0 : 4;
  });
  EXPECT_EQ(rc, 0);
  // The old index survives the failed write, and Entries confirms that the temporary was removed.
  EXPECT_EQ(Read(path), "old index");
  EXPECT_EQ(Entries(), 1u);
}

TEST_F(CompatFile, MissingFolderIsReported) {
  std::string error;
  EXPECT_FALSE(WriteFileAtomic(dir_ + "/no/such/file", std::string_view("x"), 0600, &error));
  EXPECT_NE(error.find("No such file"), std::string::npos) << error;
  // A path ending in a slash names the folder itself, not a file, and the empty path names
  // nothing; both must fail.
  EXPECT_FALSE(WriteFileAtomic(dir_ + "/", std::string_view("x"), 0600, &error));
  EXPECT_FALSE(WriteFileAtomic("", std::string_view("x"), 0600));
  EXPECT_EQ(Entries(), 0u);
}

TEST_F(CompatFile, RestrictFileToOwner) {
  UmaskGuard umask(022);
  const std::string path = dir_ + "/pool.key";
  ASSERT_TRUE(WriteFileAtomic(path, std::string_view("k"), 0644));
  ASSERT_EQ(Mode(path), 0644u);
  RestrictFileToOwner(path);
  // Only the group and other bits go: 0644 becomes 0600.
  EXPECT_EQ(Mode(path), 0600u);
  // The owner can still read and rewrite it.
  { std::ofstream(path, std::ios::trunc) << "rewritten"; }
  EXPECT_EQ(Read(path), "rewritten");

  // A missing path is not an error, and nothing gets created for it.
  RestrictFileToOwner(dir_ + "/missing");
  EXPECT_FALSE(fs::exists(dir_ + "/missing"));
}

// ---------------------------------------------------------------- sockets

int ConnectTo(uint16_t port) {
  // Answers -1 when the connection to the loopback port is refused; the socket is closed first.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A connected loopback pair: port 0 lets the system choose a free port, read back with BoundPort,
// and the one pending connection is accepted at once.
struct Pair {
  int listener = -1, client = -1, server = -1;
  Pair() {
    listener = ListenTcp("127.0.0.1", 0, 4);
    if (listener < 0) return;
    client = ConnectTo(BoundPort(listener));
    server = ::accept(listener, nullptr, nullptr);
  }
  ~Pair() {
    CloseSocket(client);
    CloseSocket(server);
    CloseSocket(listener);
  }
};

TEST(CompatSocket, WriteToClosedPeerGivesEpipe) {
  InitNetwork();
  // A second InitNetwork must be harmless; either way SIGPIPE ends up ignored.
  InitNetwork();
  struct sigaction sa{};
  sigaction(SIGPIPE, nullptr, &sa);
  EXPECT_EQ(sa.sa_handler, SIG_IGN);

  Pair p;
  ASSERT_GE(p.server, 0);
  CloseSocket(p.server);
  // -1 stops the destructor from closing this descriptor a second time.
  p.server = -1;
  // Plain write(), without MSG_NOSIGNAL: only the ignored signal keeps the
  // process alive. The first write may still be taken; the peer's reset
  // makes a later one fail.
  int err = 0;
  const char byte = 'x';
  // Up to 200 writes 5 ms apart, about one second, give the reset time to arrive.
  for (int i = 0; i < 200 && err == 0; ++i) {
    if (::write(p.client, &byte, 1) < 0) err = errno;
    else std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(err, EPIPE);
  // SendAll reports the same broken connection as a false result.
  EXPECT_FALSE(SendAll(p.client, reinterpret_cast<const uint8_t*>(&byte), 1));
}

TEST(CompatSocket, ReceiveTimeout) {
  Pair p;
  ASSERT_GE(p.server, 0);
  // With 100 ms set and no data sent, recv must give up with a time-out error.
  ASSERT_TRUE(SetRecvTimeout(p.server, 100));
  ASSERT_TRUE(SetSendTimeout(p.server, 100));
  char buf[8];
  auto start = std::chrono::steady_clock::now();
  ssize_t n = ::recv(p.server, buf, sizeof buf, 0);
  int err = errno;
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(n, -1);
  EXPECT_TRUE(err == EAGAIN || err == EWOULDBLOCK) << std::strerror(err);
  EXPECT_TRUE(IsTransientError(err));
  // The lower bound leaves timer slack below 100 ms; the upper one catches a time-out that never
  // fired.
  EXPECT_GE(waited, 80ms);
  EXPECT_LT(waited, 5s);
}

// A blocked thread must come back; if it does not, a connection or data
// releases it so that the test fails instead of hanging.
template <typename Fn>
void ExpectWokenBy(Fn blocked, const std::function<void()>& wake, const std::function<void()>& release) {
  // Runs blocked on its own thread and waits 100 ms so that it is most likely inside the blocking
  // call before wake runs.
  auto done = std::async(std::launch::async, blocked);
  std::this_thread::sleep_for(100ms);
  wake();
  bool woke = done.wait_for(5s) == std::future_status::ready;
  // A future from std::async blocks in its destructor until the task ends, so a blocked call must
  // be released to keep the test from hanging.
  if (!woke) release();
  EXPECT_TRUE(woke);
  // A woken call must report failure; a call released by data or a connection answers 0 or more
  // and fails here.
  EXPECT_LT(done.get(), 0);
}

TEST(CompatSocket, ShutdownWakesBlockedAccept) {
  int listener = ListenTcp("127.0.0.1", 0, 4);
  ASSERT_GE(listener, 0);
  uint16_t port = BoundPort(listener);
  ASSERT_NE(port, 0);
  int extra = -1;
  // ShutdownSocket must make the accept return -1; if it does not, a real connection lets accept
  // return a descriptor instead.
  ExpectWokenBy([&] { return ::accept(listener, nullptr, nullptr); }, [&] { ShutdownSocket(listener); },
                [&] { extra = ConnectTo(port); });
  // extra stays -1 unless the release path ran.
  CloseSocket(extra);
  CloseSocket(listener);
}

TEST(CompatSocket, ShutdownWakesBlockedReceive) {
  Pair p;
  ASSERT_GE(p.server, 0);
  ExpectWokenBy(
      [&]() -> int {
        char buf[8];
        ssize_t n = ::recv(p.server, buf, sizeof buf, 0);
        // After shutdown recv sees end of stream and answers 0, which is mapped to -1 so it counts
        // as woken; the release byte gives 1 instead.
        return n == 0 ? -1 : int(n);  // 0: woken with end of stream
      },
      [&] { ShutdownSocket(p.server); }, [&] { ::send(p.client, "x", 1, MSG_NOSIGNAL); });
}

TEST(CompatSocket, ListenerOnLoopbackOnly) {
  // Text that is not an address is refused with INVALID_SOCKET_FD, not a socket.
  EXPECT_EQ(ListenTcp("not an address", 0, 1), INVALID_SOCKET_FD);
  Pair p;
  ASSERT_GE(p.server, 0);
  EXPECT_EQ(PeerAddress(p.server), "127.0.0.1");
  const uint8_t msg[] = {1, 2, 3};
  ASSERT_TRUE(SendAll(p.client, msg, sizeof msg));
  uint8_t got[3] = {};
  // MSG_WAITALL waits until all three bytes arrive, so a split delivery cannot fail the
  // comparison.
  EXPECT_EQ(::recv(p.server, got, sizeof got, MSG_WAITALL), 3);
  EXPECT_EQ(0, std::memcmp(got, msg, 3));
}

// ---------------------------------------------------------------- randomness

TEST(CompatRandom, FillsLargeBuffers) {
  // Buffers of 1 MiB, so a source that only fills part of a large request is caught.
  Bytes a(1 << 20, 0), b(1 << 20, 0);
  ASSERT_TRUE(RandomBytes(a.data(), a.size()));
  ASSERT_TRUE(RandomBytes(b.data(), b.size()));
  EXPECT_NE(a, Bytes(a.size(), 0));
  // Two random megabytes are not expected to match, so equal buffers mean the source repeats.
  EXPECT_NE(a, b);
  // The last kilobyte is filled too, not only a short first read.
  EXPECT_NE(Bytes(a.end() - 1024, a.end()), Bytes(1024, 0));
}

TEST(CompatRandom, SeamForcesFailure) {
  // The seam swaps in a source that always fails, and RandomBytes must pass the failure on.
  SetRandomSourceForTesting([](uint8_t*, size_t) { return false; });
  uint8_t buf[4];
  EXPECT_FALSE(RandomBytes(buf, sizeof buf));
  // An empty function puts the normal source back, and reads succeed again.
  SetRandomSourceForTesting({});
  EXPECT_TRUE(RandomBytes(buf, sizeof buf));
}

}  // namespace
}  // namespace murn::compat
