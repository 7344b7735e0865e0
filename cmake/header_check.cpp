// header_check.cpp -- the public header compiles cleanly as C++ with -pedantic.
#include <vantor32.h>

int vantor32_header_check_cpp() { return static_cast<int>(sizeof(fsection)); }
