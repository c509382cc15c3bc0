// stb_image_write_impl.cpp: the program's one stb_image_write implementation (the
// screenshot's PNG writer; tests encode their fixtures with it too), in a file of
// its own so that its build flags (see platform/CMakeLists.txt) touch nothing else.
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>
