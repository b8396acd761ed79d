// The entry point, kept by hand in the form a configuration tool writes it: the start-up code
// calls main, which hands over to the program.
#include "hal_entry.h"

int main(void) {
    hal_entry();
    return 0;
}
