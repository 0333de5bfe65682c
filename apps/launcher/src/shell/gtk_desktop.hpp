#pragma once
// The Linux desktop's services behind the shell's clipboard and file-manager operations, over GTK and
// GIO. None of them waits for another program: what a peer answers arrives later on the window
// thread, and a peer that never answers costs nothing but the answer.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

typedef struct _GtkWidget GtkWidget;

namespace qb::shell {

// Asks the clipboard's owner for its text. `done` runs on the window thread with the text (cut as
// clipboard_text_cap cuts it), or none when the clipboard holds no text; an owner that never answers
// never calls it.
void get_clipboard_text(std::function<void(std::optional<std::string>)> done);

// Puts the text on the clipboard of the widget's display; false when the display has none.
bool put_clipboard_text(GtkWidget* widget, std::string_view text);

// Asks the desktop's clipboard manager, when one runs, to take over the clipboard's text, so that it
// stays after this process ends; its answer arrives as a selection notification on the widget's
// window. False when no manager runs (nothing was asked).
bool offer_clipboard_to_manager(GtkWidget* widget);

// Asks the file manager on the session bus to show the folder (an absolute path) selected in its
// parent; when none answers within its time, the parent opens through xdg-open. `failed` runs on the
// window thread with the error text when neither could be done.
void open_in_file_manager(const std::filesystem::path& absolute, std::function<void(std::string)> failed);

}  // namespace qb::shell
