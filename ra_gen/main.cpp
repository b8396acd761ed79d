// The entry point: the start-up code calls main, which hands over to the program.
#include "hal_entry.h"

int main(void) {
    hal_entry();
    return 0;
}
