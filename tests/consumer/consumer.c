/* A plain C host: initializes the library and checks its configuration. */
#include <stdio.h>
#include <zarvo/zarvo.h>

int main(void) {
    dInitZARVO();
    int ok = dCheckConfiguration("ZARVO_double_precision");
    printf("consumer: %s\n", dGetConfiguration());
    dCloseZARVO();
    return ok ? 0 : 1;
}
