/*
 * Runs a node from parsed options to exit. It checks and locks the data directory, runs the mining
 * wizard when needed, then builds and starts the node. It then hands off to RunStarted for peers,
 * the RPC token and listener, the pool and miner keys, mining and the main loop. RunNode owns the
 * node and a NodeStopGuard, so the node is stopped on every return or exception once the guard
 * exists. Thread starts and slow blocking steps run with stop signals blocked.
 */
#include "cli/startup.h"

#include <unistd.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <thread>
#include <utility>

#include "cli/colors.h"
#include "cli/console.h"
#include "cli/data_network.h"
#include "cli/main_loop.h"
#include "cli/miner_key.h"
#include "cli/node_keys.h"
#include "cli/process_state.h"
#include "cli/rpc_token.h"
#include "cli/settings.h"
#include "cli/shutdown.h"
#include "cli/wizard.h"
#include "core/compat_dir.h"
#include "core/compat_dir_lock.h"
#include "core/console_format.h"
#include "core/compat_signals.h"
#include "core/secret.h"
#include "node/murn_node.h"
#include "rpc/rpc_http_server.h"

namespace murn::cli {
namespace {

// Clears the screen and its scrollback, so no key the wizard showed stays
// on the terminal.
constexpr char CLEAR_SCREEN[] = "\033[H\033[2J\033[3J";
// Fixed difficulty bits handed to the node on the regression-test network; 0 is passed on the
// others.
constexpr uint32_t REGTEST_FIXED_BITS = 0x207fffff;

// Applies settings the node's config does not carry: the P2P port (only when given), the explorer
// port and proxy, and the staking plan. The chain and the staking ledger both receive the same
// activation supply.
void ApplyOverrides(MurnNode& node, const Options& o, bool mining) {
  if (o.p2p_port != 0) node.SetP2PPort(o.p2p_port);
  node.Explorer().SetPort(o.explorer_port);
  explorer::ExplorerOptions explorer_options;
  explorer_options.trusted_proxy = o.explorer_proxy;
  node.Explorer().SetOptions(explorer_options);
  const StakingPlan plan = PlanStaking(o.staking_supply, node.Config().staking_activation_supply);
  node.Chain().SetStakingActivationSupply(plan.activation_supply);
  node.Staking().activation_supply_ = plan.activation_supply;
  if (plan.override_minimums) {
    node.Validators().force_active_ = true;
    node.Staking().min_stake_ = OVERRIDE_MIN_STAKE;
    node.Validators().min_validator_stake_ = OVERRIDE_MIN_VALIDATOR_STAKE;
  }
  std::cout << plan.lines << std::flush;
  // RunStarted clears this once the miner key is ready, just before mining starts.
  if (mining) net::g_suppress_sync = true;
}

// With --connect entries, each is tried in order and every result is reported. Otherwise, off the
// regression-test network, the configured seeds are tried on the network's port until the first
// one connects. A regtest run with no entries connects to no one.
void ConnectFirstPeers(MurnNode& node, const Options& o) {
  net::NodeServer& p2p = *node.PeerServer();
  const uint16_t network_port = node.Config().p2p_port;
  if (!o.connect.empty()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    for (const std::string& entry : o.connect) {
      // The network's port is passed as the default; an entry the split rejects is reported and
      // skipped.
      auto hp = SplitHostPort(entry, network_port);
      if (!hp) {
        std::cout << RED << "  [ERR] " << RESET << "Invalid port in --connect " << entry << "\n" << std::flush;
        continue;
      }
      const auto& [host, port] = *hp;
      if (p2p.ConnectTo(host, port)) {
        std::cout << GREEN << "  [OK] " << RESET << "Connected to " << host << ":" << port << "\n";
      } else {
        std::cout << RED << "  [ERR] " << RESET << "Could not connect to " << host << ":" << port << "\n";
      }
      std::cout << std::flush;
    }
  } else if (!o.regtest) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    for (const std::string& seed : node.Config().seeds) {
      if (p2p.ConnectTo(seed, network_port)) {
        std::cout << "  [OK] Connected to seed " << seed << ":" << network_port << "\n" << std::flush;
        break;
      }
    }
  }
}

// A failed marker write only warns; start-up goes on.
void MarkDataNetwork(const std::string& datadir, Network network) {
  if (!WriteDataNetwork(datadir, network))
    std::cerr << YELLOW << "  [WARN] Could not write " << datadir << "/network" << RESET << "\n" << std::flush;
}

// Everything after MurnNode::Start; the caller stops the node afterwards
// whatever this answers or throws.
int RunStarted(MurnNode& node, std::unique_ptr<RpcHttpServer>& rpc, const Options& o, bool mining) {
  const std::string& datadir = node.DataDir();
  {
    compat::StopSignalsBlocked quiet;
    ConnectFirstPeers(node, o);
  }

  // The callback holds the server pointer and answers 0 when that pointer is null.
  node.Rpc().peer_count_ = [p2p = node.PeerServer()]() -> uint64_t { return p2p ? p2p->ConnectedPeers() : 0; };
  node.Rpc().data_dir_ = datadir;

  const std::string token_path = datadir + "/rpc.token";
  std::optional<std::string> token = LoadOrCreateRpcToken(token_path, std::cout, std::cerr);
  // Without a token no listener starts and the run ends with status 1; the guard in RunNode still
  // stops the node.
  if (!token) return 1;
  WipeOnExit<std::string> wipe_token(*token);

  {
    compat::StopSignalsBlocked quiet;
    rpc = std::make_unique<RpcHttpServer>(&node.Rpc(), o.rpc_port, std::string(), *token);
    if (rpc->Start()) {
      std::cout << GREEN << "  [OK] " << RESET << "RPC server listening on 127.0.0.1:" << rpc->BoundPort() << "\n"
                << GREY << "  Token file: " << RESET << token_path << "\n";
      // The ports actually bound, not the requested ones, are what the peer server is given.
      node.PeerServer()->SetLocalServicePorts(rpc->BoundPort(), node.Explorer().BoundPort());
    } else {
      std::cout << RED << "  [WARN] " << RESET << "Could not bind RPC port " << o.rpc_port
                << " \u2014 wallet won't connect\n";
      // A failed bind is not fatal: the node runs without RPC, and StopNode later receives the
      // null pointer.
      rpc.reset();
    }
    std::cout << std::flush;
  }

  {
    // The pool key lives only in this block; its private bytes are wiped when the block ends,
    // after SetPoolKey has been called.
    RealKeyPair pool;
    WipeOnExit<Bytes32> wipe_pool(pool.privkey);
    switch (LoadPoolKey(datadir + "/pool.key", pool)) {
      // A pool.key that exists but fails to read or parse ends the run with status 1; a missing
      // file just leaves infra mode off.
      case PoolKeyLoad::Refused:
        std::cerr << POOL_KEY_FATAL << std::flush;
        return 1;
      case PoolKeyLoad::Loaded:
        node.CoMining().SetPoolKey(pool);
        std::cout << GREY << "  Pool key:   " << RESET << "loaded (infra mode)\n" << std::flush;
        break;
      case PoolKeyLoad::Absent:
        break;
    }
  }

  MainLoopContext loop;
  loop.regtest = o.regtest;
  loop.mining = mining;
  loop.network_port = node.Config().p2p_port;
  loop.connect = o.connect;
  // The loop's copy of the miner key is wiped when RunStarted returns, whichever path it takes.
  WipeOnExit<Bytes32> wipe_loop_key(loop.miner_key.privkey);
  if (mining) {
    RealKeyPair key;
    WipeOnExit<Bytes32> wipe_key(key.privkey);
    // Only --testnet makes a test-network address; the regression-test
    // network keeps main-network ones.
    MinerKeyRequest request{datadir + "/miner.key", o.testnet, o.miner};
    // Stopped answers 0 and Failed answers 1; both leave before mining starts, and the guard then
    // stops the node.
    switch (SetUpMinerKey(request, StdConsole(), key)) {
      case MinerKeyResult::Stopped:
        return 0;
      case MinerKeyResult::Failed:
        return 1;
      case MinerKeyResult::Ready:
        break;
    }
    std::cout << "\n";
    net::g_suppress_sync = false;
    // The passphrase is wiped as soon as the key is set up; the wipe after this block covers runs
    // without mining.
    Wipe(g_passphrase);

    node.SetMinerKey(key);
    loop.miner_key = key;
    node.SetFixedBits(o.regtest ? REGTEST_FIXED_BITS : 0);
    {
      compat::StopSignalsBlocked quiet;
      node.StartMining();
    }
    std::cout << GREEN << "  [Mining started]\n" << RESET;
  }
  Wipe(g_passphrase);

  std::cout << "\n" << node.GetNodeInfo() << "\n" << GREY << "  Press Ctrl+C to stop.\n" << RESET << "\n" << std::flush;
  std::cerr << WarningLines(o.warnings) << std::flush;

  // Returns once the main loop ends. The node is then stopped here, and the guard in RunNode calls
  // StopNode again on the way out.
  RunMainLoop(node, loop);

  std::cout << "\n  Shutting down...\n" << std::flush;
  StopNode(node, rpc.get());
  std::cout << "  Done.\n\n" << std::flush;
  return 0;
}

}  // namespace

int RunNode(const Options& o) {
  // Wiped on every way out of RunNode, including the early returns before the node exists.
  WipeOnExit<std::string> wipe_passphrase(g_passphrase);
  const bool mining = o.mining();
  const NetworkConfig config = ConfigFor(o.network());
  const std::string datadir = o.DataDir();

  // A bad --miner address fails before the data directory is created.
  if (mining && !CheckMinerAddress(o.miner, std::cerr)) return 1;

  try {
    compat::CreateDirectoriesOwnerOnly(datadir);
  } catch (const std::exception& e) {
    std::cerr << "\n  [FATAL] Node init failed: " << e.what() << "\n" << std::flush;
    return 1;
  }
  // Held until the process ends; taken before anything in the folder is
  // read or written, so a second node cannot replace the keys of a running one.
  compat::DirectoryLock folder_lock(datadir);
  switch (folder_lock.state()) {
    case compat::DirectoryLock::State::Held:
      break;
    case compat::DirectoryLock::State::InUse:
      std::cerr << RED << "  [FATAL] Data directory " << datadir << " is in use by another murn-node" << RESET << "\n"
                << std::flush;
      return 1;
    case compat::DirectoryLock::State::Failed:
      std::cerr << "\n  [FATAL] Node init failed: " << folder_lock.error() << "\n" << std::flush;
      return 1;
  }

  // A folder holds one network's chain: another network stops here, before
  // any store is opened or any key written. An unmarked folder with stores
  // is marked once its stored tip replays on this network.
  const DataNetwork held = ReadDataNetwork(datadir, o.network());
  bool mark_after_replay = false;
  switch (held.state) {
    case DataNetwork::State::Same:
      break;
    case DataNetwork::State::Other:
      std::cerr << RED << OtherNetworkLine(datadir, held.held) << RESET << "\n" << std::flush;
      return 1;
    case DataNetwork::State::Unreadable:
      std::cerr << RED << "  [FATAL] " << datadir << "/network names no network (main, test or regtest)" << RESET
                << "\n" << std::flush;
      return 1;
    case DataNetwork::State::Unmarked:
      if (HasStores(datadir)) {
        // Marking waits until after Start: the folder is marked only when ReplayMissedStoredTip
        // answers false.
        mark_after_replay = true;
      } else {
        MarkDataNetwork(datadir, o.network());
      }
      break;
  }

  // The wizard runs only when mining is on and no --miner address was given; a nonzero result is
  // also the exit status.
  if (mining && o.miner.empty()) {
    const int rc = run_mining_wizard(datadir);
    if (rc != 0) {
      std::cerr << RED << "  [setup] Mining identity setup failed. Exiting.\n" << RESET << std::flush;
      return rc;
    }
    if (isatty(STDOUT_FILENO)) {
      // Past the colour filter: NO_COLOR must not keep the key on screen.
      std::cout << std::flush;
      // Buffered text is flushed first, so everything printed so far reaches the terminal before
      // the clear sequence does.
      [[maybe_unused]] ssize_t n = ::write(STDOUT_FILENO, CLEAR_SCREEN, sizeof CLEAR_SCREEN - 1);
    }
  }

  std::cout << BannerText();
  // Shows the --p2p-port override when given, else the network's default port.
  std::cout << SettingsBlock({config.name, datadir, o.p2p_port ? o.p2p_port : config.p2p_port, o.rpc_port, mining})
            << std::flush;

  std::unique_ptr<MurnNode> node;
  {
    // LevelDB's reads do not retry an interrupted call; a stop request
    // waits until the stores are open.
    compat::StopSignalsBlocked quiet;
    try {
      NodeSeams seams;
      // An empty token issuer option leaves the seams' own default in place.
      if (!o.token_issuer.empty()) seams.token_issuer = o.token_issuer;
      node = std::make_unique<MurnNode>(config, datadir, std::move(seams));
    } catch (const std::exception& e) {
      std::cerr << "\n  [FATAL] Node init failed: " << e.what() << "\n" << std::flush;
      return 1;
    } catch (...) {
      std::cerr << "\n  [FATAL] Node init failed (unknown error)\n" << std::flush;
      return 1;
    }
  }
  // Overrides are set before Start, so the node's threads begin with them in place.
  ApplyOverrides(*node, o, mining);

  std::unique_ptr<RpcHttpServer> rpc;
  // Made before Start, so a throw from Start or anything later still stops the node. It holds rpc
  // by reference, so a listener created later in RunStarted is stopped too.
  NodeStopGuard stop(*node, rpc);
  // From here on several threads print; the number format is set while
  // only this one does.
  KeepFixedTwoDecimals(std::cout);
  {
    // The node's threads start here and inherit the block: stop signals
    // reach the main thread only.
    compat::StopSignalsBlocked quiet;
    node->Start();
  }
  if (mark_after_replay && !node->ReplayMissedStoredTip()) MarkDataNetwork(datadir, o.network());
  return RunStarted(*node, rpc, o, mining);
}

}  // namespace murn::cli
