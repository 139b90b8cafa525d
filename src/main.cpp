// zev-convert: rough Doom -> Zev map conversion.
#include <malloc.h>

#include "conv/main.h"

int main(int argc, char** argv) {
    // Fixed heap thresholds instead of glibc's adaptive ones, which after the
    // first large free keep up to tens of MiB per worker heap unreturned and
    // grow it page run by page run: lists above 2 MiB are mapped on their
    // own, and a heap gives back what exceeds 2 MiB at its top.
    mallopt(M_MMAP_THRESHOLD, 2 << 20);
    mallopt(M_TRIM_THRESHOLD, 2 << 20);
    return conv::main::main(argc, argv);
}
