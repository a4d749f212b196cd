// The bootstrap's message box: "message-box TITLE MESSAGE" shows a GTK warning dialog and exits
// 0 once it is closed. It is a program of its own so that the bootstrap never loads GTK and
// starts only this when a box must be shown. Exit status 2: GTK could not be initialised (no
// display); 64: wrong command line.
#include <gtk/gtk.h>

#include <cstdio>
#include <string>

#include "application/gui/gtk_dialogs.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: message-box TITLE MESSAGE\n");
    return 64;
  }
  if (gtk_init_check(&argc, &argv) == FALSE) return 2;
  runMessageDialog(nullptr, argv[1], argv[2]);
  return 0;
}
