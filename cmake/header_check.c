/* header_check.c -- the public header compiles cleanly as C99 with -pedantic. */
#include <vantor32.h>

int vantor32_header_check_c(void) { return (int)sizeof(fsection); }
