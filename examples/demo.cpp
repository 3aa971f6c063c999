// A small host program: initializes the library and prints its configuration.
#include <cstdio>
#include <zarvo/zarvo.h>

int main() {
    dInitZARVO();
    std::printf("zarvo configuration: %s\n", dGetConfiguration());
    dCloseZARVO();
    return 0;
}
