#include "uninstall/gtk_prompt.hpp"

#include <string>

#include <gtk/gtk.h>

namespace qb::app {

bool GtkPrompt::ask_yes_no(std::string_view title, std::string_view text) {
  if (!gtk_init_check(nullptr, nullptr)) return false;
  const std::string message(text);
  // The answers in the questions' own language, whatever the desktop's locale ("No" on the left), with
  // their first letters as the keyboard's mnemonics (Alt+Д, Alt+Н).
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s",
                                             message.c_str());
  GtkWidget* no = gtk_dialog_add_button(GTK_DIALOG(dialog), "_Нет", GTK_RESPONSE_NO);
  GtkWidget* yes = gtk_dialog_add_button(GTK_DIALOG(dialog), "_Да", GTK_RESPONSE_YES);
  gtk_button_set_use_underline(GTK_BUTTON(no), TRUE);
  gtk_button_set_use_underline(GTK_BUTTON(yes), TRUE);
  gtk_window_set_title(GTK_WINDOW(dialog), std::string(title).c_str());
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  while (gtk_events_pending()) gtk_main_iteration();  // the dialog leaves the screen before the next step
  return response == GTK_RESPONSE_YES;
}

Result<void> run_start_uninstall(const launcher_install::RemoveLauncherData& remove_launcher_data) {
  GtkPrompt prompt;
  return launcher_install::start_uninstall(prompt, remove_launcher_data);
}

}  // namespace qb::app
