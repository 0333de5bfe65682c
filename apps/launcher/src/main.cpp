// The launcher's process entry.
#include <string>
#include <vector>

#include "shell/launcher_main.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  qb::shell::EntrySteps steps;
  return qb::shell::launcher_main(args, steps);
}
