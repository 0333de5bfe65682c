// The uninstall test's program: the two uninstall modes of the program entry, with the questions
// answered from the command line and the answers' effects printed, so that a test can run the real
// two-process uninstallation from a temporary install folder.
//
//   uninstall-driver --uninstall ANSWER ANSWER   (yes|no for the two questions) asks, starts the copy,
//                                                prints "started", then ends when its standard input does
//   uninstall-driver --finish-uninstall FOLDER ID
// Every step prints "ok" or "error: TEXT"; the finishing copy writes to the same output, so the output
// ends only once both processes have ended.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "launcher_install/uninstall.hpp"
#include "core/install_folder_data.hpp"

namespace {

namespace li = qb::launcher_install;

class ScriptedPrompt final : public li::Prompt {
 public:
  explicit ScriptedPrompt(std::vector<bool> answers) : answers_(std::move(answers)) {}
  bool ask_yes_no(std::string_view title, std::string_view text) override {
    const std::string_view first_line = text.substr(0, text.find('\n'));
    std::printf("asked %.*s: %.*s\n", static_cast<int>(title.size()), title.data(), static_cast<int>(first_line.size()),
                first_line.data());
    std::fflush(stdout);
    const bool answer = next_ < answers_.size() && answers_[next_];
    ++next_;
    return answer;
  }

 private:
  std::vector<bool> answers_;
  std::size_t next_ = 0;
};

int report(const qb::Result<void>& result) {
  if (result) {
    std::printf("ok\n");
  } else {
    std::printf("error: %s\n", result.error().c_str());
  }
  std::fflush(stdout);
  return result ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "--finish-uninstall") {
    return report(li::run_finish_uninstall_arguments(argc > 2 ? argv[2] : nullptr, argc > 3 ? argv[3] : nullptr));
  }
  if (mode != "--uninstall") return 2;
  std::vector<bool> answers;
  for (int i = 2; i < argc; ++i) answers.push_back(std::string_view(argv[i]) == "yes");
  ScriptedPrompt prompt(std::move(answers));
  const int code = report(li::start_uninstall(prompt, qb::core::remove_launcher_data));
  std::printf("started\n");
  std::fflush(stdout);
  // Stays until the test lets it end, so the test can see the copy wait for it.
  while (std::getchar() != EOF) {
  }
  return code;
}
