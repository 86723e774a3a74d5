// murn-node: reads the command line, then runs the wallet manager or the
// node.
#include <exception>
#include <iostream>
#include <variant>

#include "cli/args.h"
#include "cli/process_state.h"
#include "cli/settings.h"
#include "cli/startup.h"
#include "cli/wallet_cli.h"
#include "core/compat_signals.h"
#include "core/compat_socket.h"
#include "core/compat_terminal.h"
#include "core/plain_output.h"

int main(int argc, char** argv) {
  using namespace murn;
  // Whatever ends the program, the terminal is left as it was found.
  compat::TerminalGuard terminal;
  compat::StripColourWhereNoTerminal();
  try {
    compat::InitNetwork();
    cli::ParseResult parsed = cli::ParseArgs(argc, argv);
    if (auto* end = std::get_if<cli::EarlyEnd>(&parsed)) {
      std::cout << end->out << std::flush;
      std::cerr << end->err << std::flush;
      return end->status;
    }
    if (auto* wallet = std::get_if<cli::WalletRun>(&parsed)) {
      cli::RunWalletCLI(wallet->path);
      return 0;
    }
    const cli::Options& options = std::get<cli::Options>(parsed);
    std::cerr << cli::WarningLines(options.warnings) << std::flush;
    compat::InstallStopHandlers(&g_shutdown);
    return cli::RunNode(options);
  } catch (const std::exception& e) {
    std::cerr << "\n  [FATAL] " << e.what() << "\n" << std::flush;
  } catch (...) {
    std::cerr << "\n  [FATAL] unknown error\n" << std::flush;
  }
  return 1;
}
