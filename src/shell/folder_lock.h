#pragma once
#include <string>

inline constexpr const char* kAlreadyRunning = "The station is already running in this folder.";

// One station per working folder: takes the folder's lock file for as long as the process
// lives. Returns why it could not (kAlreadyRunning when another running station holds it), or
// nothing. A lock left by a process that is gone is taken over, and so is one whose content
// cannot be read (empty or garbage) when no live process holds it.
std::string lock_working_folder();
// Lets the lock go, just before the process ends.
void unlock_working_folder();
