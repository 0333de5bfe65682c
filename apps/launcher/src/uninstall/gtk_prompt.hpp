#pragma once
// The uninstallation's questions as GTK message dialogs, and the `--uninstall` mode of the program
// entry that asks them.
#include <string_view>

#include "launcher_install/uninstall.hpp"
#include "util/result.hpp"

namespace qb::app {

// A modal question dialog with Yes and No and no parent window. Without a display the answer is No, so
// nothing is removed unasked.
class GtkPrompt final : public launcher_install::Prompt {
 public:
  bool ask_yes_no(std::string_view title, std::string_view text) override;
};

// `--uninstall`: start_uninstall with the dialogs.
Result<void> run_start_uninstall(const launcher_install::RemoveLauncherData& remove_launcher_data);

}  // namespace qb::app
