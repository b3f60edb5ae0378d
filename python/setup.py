"""Builds abic._abic, the pybind11 extension over libabic, found by pkg-config or in a CMake build tree.

ABIC_WERROR=1                   warnings are errors (as in CI).
ABIC_BUILD_DIR=/path/to/build   a CMake build tree of abic (libabic.so in lib/, the header in the
                                source tree it was configured from); the extension records lib/ as
                                its run path, so the build tree must stay where it is.
otherwise                       pkg-config's abic (an installed libabic; PKG_CONFIG_PATH finds
                                one under another prefix).
"""
import os
import re
import shlex
import subprocess
import sysconfig
from pathlib import Path

import pybind11
from pybind11.setup_helpers import Pybind11Extension, build_ext
from setuptools import setup

HERE = Path(__file__).resolve().parent
# The dynamic loader's own folders, which need no run path.
SYSTEM_LIBRARY_DIRS = {"/usr/lib", "/lib", "/usr/lib64", "/lib64", f"/usr/lib/{sysconfig.get_config_var('MULTIARCH')}"}


class LibabicNotFound(RuntimeError):
    pass


def from_build_tree(build_dir):
    """Include and library directories of libabic in a CMake build tree."""
    build = Path(build_dir).resolve()
    cache = build / "CMakeCache.txt"
    if not cache.is_file():
        raise LibabicNotFound(
            f"ABIC_BUILD_DIR={build_dir}: no CMakeCache.txt in {build}, not a CMake build tree "
            "(pip runs this from the package's folder: give an absolute path)"
        )
    source = re.search(r"^abic_SOURCE_DIR:STATIC=(.*)$", cache.read_text(), re.MULTILINE)
    if source is None:
        raise LibabicNotFound(f"ABIC_BUILD_DIR={build_dir}: not a build tree of abic")
    include = Path(source.group(1)) / "libabic" / "include"
    library = build / "lib"
    if not (library / "libabic.so").exists():
        raise LibabicNotFound(f"{library}/libabic.so is missing: build it first (ninja -C {build_dir} abic_shared)")
    return [str(include)], [str(library)], ["abic"]


def pkg_config(*arguments):
    try:
        result = subprocess.run(["pkg-config", *arguments, "abic"], check=True, capture_output=True, text=True)
    except FileNotFoundError as error:
        raise LibabicNotFound("pkg-config is not installed") from error
    except subprocess.CalledProcessError as error:
        raise LibabicNotFound(
            "pkg-config finds no abic (install libabic, or set PKG_CONFIG_PATH to its lib/pkgconfig, "
            "or ABIC_BUILD_DIR to a CMake build tree)"
        ) from error
    return shlex.split(result.stdout)


def from_pkg_config():
    """Include and library directories of an installed libabic."""
    includes = [os.path.normpath(flag[2:]) for flag in pkg_config("--cflags-only-I")]
    library_dirs = [os.path.normpath(flag[2:]) for flag in pkg_config("--libs-only-L")]
    names = [flag[2:] for flag in pkg_config("--libs-only-l")]
    return includes, library_dirs, names or ["abic"]


def libabic():
    build_dir = os.environ.get("ABIC_BUILD_DIR")
    return from_build_tree(build_dir) if build_dir else from_pkg_config()


includes, library_dirs, libraries = libabic()
run_paths = [d for d in library_dirs if d not in SYSTEM_LIBRARY_DIRS]

extension = Pybind11Extension(
    "abic._abic",
    sources=[
        "ext/module.cpp",
        "ext/arguments.cpp",
        "ext/encode_into.cpp",
        "ext/line_coders.cpp",
        "ext/pixels.cpp",
        "ext/verification.cpp",
    ],
    include_dirs=includes,
    library_dirs=library_dirs,
    libraries=libraries,
    runtime_library_dirs=run_paths,
    cxx_std=20,
    # pybind11's and Python's headers as system headers: the warnings are about our code alone.
    extra_compile_args=["-isystem", pybind11.get_include(), "-isystem", sysconfig.get_paths()["include"]]
    + ["-Wall", "-Wextra", "-Wpedantic", "-Wshadow", "-O2"]
    + (["-Werror"] if os.environ.get("ABIC_WERROR") == "1" else []),
)


class build_libabic_ext(build_ext):
    """Always compiles and links afresh: an earlier build may have found another libabic."""

    def finalize_options(self):
        super().finalize_options()
        self.force = True


setup(
    packages=["abic"],
    package_dir={"": "src"},
    package_data={"abic": ["py.typed", "*.pyi"]},
    ext_modules=[extension],
    cmdclass={"build_ext": build_libabic_ext},
)
