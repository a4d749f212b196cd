// The updater's modal GTK dialogs: the warning box of showMessageBox and the question whether
// to cancel the update. They block their caller in a nested main loop until answered.
//
// Thread safety: GTK's thread only (the thread that initialised GTK).
#pragma once

#include <string>

typedef struct _GtkWindow GtkWindow;

// A warning with `title` as its headline and window title, `message` below it and one OK
// button, modal for `parent` (which may be null).
void runMessageDialog(GtkWindow* parent, std::string const& title, std::string const& message);

// "Cancel the update?" with the answers Yes and No (the default), modal for `parent`. True for
// Yes; closing the question counts as No.
[[nodiscard]] bool askToCancel(GtkWindow* parent);
