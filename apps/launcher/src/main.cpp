// The launcher's process entry: the steps of the other parts of the launcher that its roles run.
#include <string>
#include <vector>

#include "account/account_key.hpp"
#include "core/core_thread.hpp"
#include "launcher_install/install_into_folder.hpp"
#include "launcher_install/uninstall.hpp"
#include "shell/launcher_main.hpp"
#include "shell/shell.hpp"
#include "core/install_folder_data.hpp"
#include "uninstall/gtk_prompt.hpp"

// The program's own name is left out, so args[0] is the first option, the position that
// parse_command_line compares with the role flags. The services and steps are filled in before
// launcher_main, which gets both and whose result becomes the exit code.
int main(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);

  auto& services = qb::shell::services();
  // The proxy is moved into the core thread, and the optional returned here always holds a sender.
  services.spawn_core = [](std::shared_ptr<qb::core::WindowEventProxy> proxy) {
    return std::optional<qb::core::CommandSender>(qb::core::spawn_core_thread(std::move(proxy)));
  };
  services.runs_outside_managed_root = [] { return qb::launcher_install::runs_outside_managed_root(); };

  qb::shell::EntrySteps steps;
  steps.start_uninstall = [] { return qb::app::run_start_uninstall(qb::core::remove_launcher_data); };
  steps.finish_uninstall = [](const std::filesystem::path& folder, std::uint32_t pid) {
    return qb::launcher_install::finish_uninstall(folder, pid);
  };
  steps.protect_account_key = [] { return qb::account::protect_account_key(); };
  // The result is dropped on purpose, so a failed refresh is not reported through this step.
  steps.refresh_installed_data_root = [] { (void)qb::core::refresh_installed_data_root(); };
  return qb::shell::launcher_main(args, steps);
}
