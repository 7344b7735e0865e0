"""Copies libvantor_read.so and libvantor32.so into the package when it is built, from the file
VANTOR_READ_LIBRARY names or from ../build/release/bin; without either the package is installed
without them and finds the library at import time (see vantor/_capi.py)."""

import os
import shutil
from pathlib import Path

from setuptools import setup
from setuptools.command.build_py import build_py

HERE = Path(__file__).resolve().parent


def library_dir():
    named = os.environ.get("VANTOR_READ_LIBRARY")
    if named:
        return Path(named).resolve().parent
    tree = HERE.parent / "build" / "release" / "bin"
    return tree if (tree / "libvantor_read.so").is_file() else None


class build_with_library(build_py):
    def run(self):
        super().run()
        found = library_dir()
        if found is None:
            print("vantor: no libvantor_read.so to bundle; set VANTOR_READ_LIBRARY at run time")
            return
        target = Path(self.build_lib) / "vantor"
        for name in ("libvantor_read.so", "libvantor32.so"):
            if (found / name).is_file():
                shutil.copy2(found / name, target / name)
                print(f"vantor: bundled {found / name}")


setup(cmdclass={"build_py": build_with_library})
