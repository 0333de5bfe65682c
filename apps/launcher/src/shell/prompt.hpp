#pragma once
// The yes/no question of the uninstallation as a GTK message box.
#include "launcher_install/uninstall.hpp"

namespace qb::shell {

class GtkPrompt final : public launcher_install::Prompt {
 public:
  // False (No) when no display can show the question.
  bool ask_yes_no(std::string_view title, std::string_view text) override;
};

}  // namespace qb::shell
