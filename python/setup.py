"""setup.py -- builds libvantor_read.so (and the libvantor32.so it links) with CMake, in Release and
without sanitizers, and bundles both into the package, so that `pip install ./python` is the one step.

The library is built from the checkout this folder lies in, into build/release of that checkout.
VANTOR_READ_LIBRARY, when set, names an already built libvantor_read.so to bundle instead (it must
not be a sanitizer build). A machine without CMake, Ninja or a C++ compiler stops here with a
message that says which one is missing.
"""

import os
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import setup
from setuptools.command.build_py import build_py
from setuptools.dist import Distribution

HERE = Path(__file__).resolve().parent
CHECKOUT = HERE.parent
BUILD_TREE = CHECKOUT / "build" / "release"
BUNDLED = ("libvantor_read.so", "libvantor32.so")
# Runtimes of the sanitizers: a library that needs one loads into Python only with it preloaded.
SANITIZER_RUNTIMES = ("libasan", "libubsan", "libtsan", "libclang_rt")


class BuildError(SystemExit):
    def __init__(self, message):
        super().__init__(f"vantor: {message}")


def needed_libraries(path):
    """The DT_NEEDED entries of a shared library, read with readelf or objdump (binutils)."""
    for tool, args in (("readelf", ["-d"]), ("objdump", ["-p"])):
        exe = shutil.which(tool)
        if exe is None:
            continue
        out = subprocess.run([exe, *args, str(path)], check=True, capture_output=True, text=True).stdout
        return [line.split("[", 1)[1].split("]", 1)[0] if "[" in line else line.split()[-1]
                for line in out.splitlines() if "NEEDED" in line]
    raise BuildError("neither readelf nor objdump is installed (Debian: binutils); cannot check the library")


def refuse_sanitizer_build(path):
    bad = [n for n in needed_libraries(path) if n.startswith(SANITIZER_RUNTIMES)]
    if bad:
        raise BuildError(f"{path} is a sanitizer build (needs {', '.join(bad)}); "
                         "the package bundles only a Release build")


def require_tools():
    missing = [name for name, found in (
        ("cmake", shutil.which("cmake")),
        ("ninja (Debian: ninja-build)", shutil.which("ninja")),
        ("a C++ compiler (Debian: g++)", shutil.which(os.environ.get("CXX", "c++")) or shutil.which("g++")),
    ) if found is None]
    if missing:
        raise BuildError("cannot build libvantor_read.so: missing " + ", ".join(missing) +
                         " (./vantor32.sh setup installs them)")
    if not (CHECKOUT / "tools" / "vantor" / "capi" / "vantor_read.h").is_file():
        raise BuildError(f"{CHECKOUT} is not a vantor32 checkout; build from the checkout's python/ folder "
                         "or set VANTOR_READ_LIBRARY to a built libvantor_read.so")


def build_library():
    """Configures and builds vantor_read_capi in Release; returns the folder holding the libraries."""
    named = os.environ.get("VANTOR_READ_LIBRARY")
    if named:
        return Path(named).resolve().parent
    require_tools()
    configure = ["cmake", "-S", str(CHECKOUT), "-B", str(BUILD_TREE), "-G", "Ninja",
                 "-DCMAKE_BUILD_TYPE=Release", "-DV32_TESTS=OFF",
                 # A sanitizer flag in the environment's CXXFLAGS must not reach the bundled library.
                 "-DCMAKE_C_FLAGS=", "-DCMAKE_CXX_FLAGS="]
    build = ["cmake", "--build", str(BUILD_TREE), "--target", "vantor_read_capi", "-j", str(os.cpu_count() or 2)]
    for step in (configure, build):
        print("vantor:", " ".join(step), flush=True)
        if subprocess.run(step).returncode != 0:
            raise BuildError(f"building libvantor_read.so failed at: {' '.join(step)}")
    return BUILD_TREE / "bin"


class build_with_library(build_py):
    def run(self):
        super().run()
        found = build_library()
        target = Path(self.build_lib) / "vantor"
        for name in BUNDLED:
            source = found / name
            if not source.is_file():
                raise BuildError(f"{source} is missing after the build")
            refuse_sanitizer_build(source)
            shutil.copy2(source, target / name)
            print(f"vantor: bundled {source}")


class PlatformDistribution(Distribution):
    """The package carries native libraries: its wheel is tagged for the platform, not py3-none-any."""

    def has_ext_modules(self):
        return True


setup(cmdclass={"build_py": build_with_library}, distclass=PlatformDistribution)
