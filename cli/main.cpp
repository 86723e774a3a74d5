#include <cstring>
#include <iostream>

namespace {

void PrintUsage() {
  std::cout << "Usage: murn-node [--regtest|--testnet] [--mine|--nomine] [--setup] [--datadir DIR]\n"
               "                 [--miner ADDRESS] [--rpcport N] [--p2pport N] [--connect HOST:PORT]\n"
               "                 [--staking-supply UNITS] [--wallet [FILE]] [--verbose] [--quiet] [--help]\n";
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      PrintUsage();
      return 0;
    }
  }
  PrintUsage();
  return 0;
}
