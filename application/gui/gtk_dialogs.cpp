#include "application/gui/gtk_dialogs.h"

#include <gtk/gtk.h>

void runMessageDialog(GtkWindow* parent, std::string const& title, std::string const& message) {
  GtkWidget* const dialog =
      gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING, GTK_BUTTONS_OK, "%s", title.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  // Without a parent there is no window to stay above: the box must not hide behind others.
  if (parent == nullptr) gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

bool askToCancel(GtkWindow* parent) {
  GtkWidget* const dialog =
      gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION, GTK_BUTTONS_YES_NO, "Cancel the update?");
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s",
                                           "What was downloaded so far is discarded; the update starts "
                                           "again at the next start of the launcher.");
  gtk_window_set_title(GTK_WINDOW(dialog), "Cancel the update?");
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_NO);
  gint const answer = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  return answer == GTK_RESPONSE_YES;
}
