/*
 * Runs varnex::cmd::Main on the arguments after the program name and exits with its result.
 */
#include <iostream>

#include "cmd/varnex/app.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return varnex::cmd::Main(args, varnex::config::ProcessGetenv, std::cout, std::cerr);
}
