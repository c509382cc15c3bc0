// The process entry of programs built on the framework: record the arguments, run WinMain.
#include "platform/win/entry.h"

int main(int argc, char** argv) {
    win::SetCommandLineArgs(argc, argv);
    return WinMain(nullptr, nullptr, nullptr, 1);
}
