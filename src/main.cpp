// zev-convert: rough Doom -> Zev map conversion.
#include "conv/main.h"

int main(int argc, char** argv) {
    return conv::main::main(argc, argv);
}
