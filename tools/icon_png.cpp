// icon_png: writes the program's largest embedded icon as a PNG, for desktop entries.
// Usage: icon_png OUTPUT.png
#include <stb/stb_image_write.h>

#include <cstdio>

#include "platform/dxut/core_internal.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: icon_png OUTPUT.png\n");
        return 2;
    }
    int count = 0;
    const dxut_core::IconImage* icons = dxut_core::ProgramIcons(&count);
    const dxut_core::IconImage* largest = nullptr;
    for (int i = 0; i < count; ++i)
        if (!largest || icons[i].size > largest->size) largest = &icons[i];
    if (!largest || !stbi_write_png(argv[1], largest->size, largest->size, 4, largest->rgba, largest->size * 4)) {
        std::fprintf(stderr, "icon_png: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
