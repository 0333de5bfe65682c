/*
 * Asks a yes/no question in a modal GTK box, blocking the caller until it is answered.
 */
#include "shell/prompt.hpp"

#include <gtk/gtk.h>

#include <string>

namespace qb::shell {

bool GtkPrompt::ask_yes_no(std::string_view title, std::string_view text) {
  if (!gtk_init_check(nullptr, nullptr)) return false;
  const std::string message(text);
  GtkWidget* box = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION, GTK_BUTTONS_YES_NO, "%s",
                                          message.c_str());
  gtk_window_set_title(GTK_WINDOW(box), std::string(title).c_str());
  // Closing the box yields a different response, so only an explicit Yes returns true.
  const bool yes = gtk_dialog_run(GTK_DIALOG(box)) == GTK_RESPONSE_YES;
  gtk_widget_destroy(box);
  while (gtk_events_pending()) gtk_main_iteration();
  return yes;
}

}  // namespace qb::shell
