// Shows a message to the user and waits until it has been dismissed. May be called from any
// thread; concurrent calls show separate dialogs.
#pragma once

#include <string>

namespace orvane::platform {

// Writes `title` and `message` to standard error and, when a display is set ($DISPLAY or
// $WAYLAND_DISPLAY) and zenity or kdialog is on $PATH, shows a warning dialog with one OK
// button and blocks until it closes. The texts reach the dialog as plain arguments (no shell);
// a dialog that cannot be started leaves only the standard error line. On macOS: a warning
// NSAlert (title as its headline, message as its text, one OK button) shown on the main thread;
// a call from another thread waits for the main thread's event loop to show it.
void showMessageBox(std::string const& message, std::string const& title);

}  // namespace orvane::platform
