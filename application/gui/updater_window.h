// The updater's window on this platform: a native window when the desktop can show one, else
// the terminal window (which writes plain lines when there is no terminal).
//
// Call once, from the updater's main thread; the window may then be used from any thread.
#pragma once

#include <memory>

#include "application/window.h"

// The flow gives it its title (Window::setTitle). On Linux: the GTK window when $DISPLAY or $WAYLAND_DISPLAY is set and
// GTK starts; else the terminal window on standard error and input, watching Ctrl-C.
[[nodiscard]] std::unique_ptr<Window> openUpdaterWindow();
