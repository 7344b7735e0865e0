// load_test.cpp -- a host that loads the library at run time finds every name
// of the export list (LoadLibraryA/GetProcAddress, dlopen/dlsym).
#include "v32_export_names.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

TEST(load, every_listed_name_resolves) {
#ifdef _WIN32
    HMODULE lib = LoadLibraryA("vantor32.dll");
    ASSERT_NE(lib, nullptr) << "LoadLibraryA failed: " << GetLastError();
    // The cast gives this lambda the same void pointer result as the dlsym one, so the loop below
    // serves both platforms.
    auto find = [&](const char *name) { return reinterpret_cast<void *>(GetProcAddress(lib, name)); };
#else
    // RTLD_NOW binds the library's own undefined symbols here, so a missing dependency fails the
    // load and not a later call.
    void *lib = dlopen(V32_LIBRARY_FILE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto find = [&](const char *name) { return dlsym(lib, name); };
#endif
    // Misses are gathered, not asserted one by one, so a single run reports their number and still
    // reaches the unload.
    std::vector<std::string> missing;
    for (const char *name : v32_export_names)
        if (!find(name)) missing.push_back(name);
    EXPECT_TRUE(missing.empty()) << "not resolved: " << missing.size() << ", first " << (missing.empty() ? "" : missing.front());
#ifdef _WIN32
    FreeLibrary(lib);
#else
    dlclose(lib);
#endif
}

TEST(load, the_library_has_eighty_exports) {
    // Counts the array's entries without loading the library; adding or dropping a name means
    // changing 80 too.
    EXPECT_EQ(sizeof v32_export_names / sizeof v32_export_names[0], 80u);
}

}  // namespace
