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

// Bytes (UTF-8 where they are) <-> wide text, used across the platform. Lossless for
// every byte string, so that a file name keeps its bytes: a byte that is not part of
// well-formed UTF-8 becomes U+DC00 + the byte, and Narrow gives that byte back.
std::wstring Widen(const std::string& bytes);
// For text: a code point that UTF-8 cannot hold (a lone surrogate, past U+10FFFF)
// becomes U+FFFD.
std::string Narrow(const std::wstring& wide);
// For paths: false, and no guess, when the text holds such a code point.
bool NarrowExact(const std::wstring& wide, std::string* pBytes);

}  // namespace win
