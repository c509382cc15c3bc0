// entry.h: the Windows-style program entry on Linux.
//
// Role: `main` (entry_main.cpp, linked into programs only) records the process
// arguments and calls the program's WinMain; the framework reads the arguments back
// here to parse its command line.
// Use: define `int WINAPI WinMain(HINSTANCE, HINSTANCE, LPWSTR, int)` in the program.
// Does NOT: parse options; that is the framework's command-line parser.
#pragma once

#include <string>
#include <vector>

#include "platform/win/win_types.h"

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPWSTR lpCmdLine, int nCmdShow);

namespace win {

// Arguments after the program name, converted to wide strings (UTF-8 in).
void SetCommandLineArgs(int argc, char** argv);
const std::vector<std::wstring>& CommandLineArgs();
// argv[0] as given, and the folder of the running program (from /proc/self/exe).
const std::string& ProgramPath();
std::string ProgramDir();

// UTF-8 <-> wide conversions used across the platform.
std::wstring Widen(const std::string& utf8);
std::string Narrow(const std::wstring& wide);

}  // namespace win
