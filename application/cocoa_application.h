// The Cocoa application object of a program that shows windows beside work on other threads
// (the macOS updater): its set-up and the end of its event loop.
#pragma once

// Creates the shared application and gives it a delegate that takes every command-line
// argument handed to it as a document to open without opening anything (GNUstep hands plain
// arguments to the delegate that way). Main thread, before the event loop runs.
void prepareCocoaApplication();

// Makes the event loop of the main thread ([NSApp run]) return, from any thread. When the loop
// is not running yet, it returns as soon as it has started.
void stopCocoaEventLoop();
