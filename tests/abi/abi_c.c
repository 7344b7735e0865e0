/* abi_c.c -- the public header compiled as C99: record sizes seen from C */
#include "vantor32.h"

size_t abi_c_set_size(int n) {
    VANTOR32_SECTION_SET(3) three;
    VANTOR32_SECTION_SET(17) seventeen;
    section_set *as_set = VANTOR32_AS_SET(three);
    (void)as_set;
    return n == 3 ? sizeof three : n == 17 ? sizeof seventeen : 0;
}

size_t abi_c_fsection_size(void) { return sizeof(fsection); }
