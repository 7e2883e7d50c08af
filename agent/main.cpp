#include <windows.h>

#include "agent/main_window.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) { return kestrava::runAgentProgram(instance); }
