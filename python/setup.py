"""Builds abic._abic, the pybind11 extension over libabic, found by pkg-config or in a CMake build tree.

ABIC_WERROR=1                   warnings are errors (as in CI).
ABIC_BUILD_DIR=/path/to/build   a CMake build tree of abic (libabic.a and libabic.so in lib/, the
                                header in the source tree it was configured from).
otherwise                       pkg-config's abic (an installed libabic; PKG_CONFIG_PATH finds
                                one under another prefix).
ABIC_LINK=static                libabic.a linked into the extension, which then needs no libabic at
                                run time: a package that can move and be copied anywhere. The
                                default, but for a libabic in the system's library folders.
ABIC_LINK=shared                libabic.so.2, as the dynamic loader finds it: the default for a
                                libabic in the system's library folders (a distribution's). Another
                                folder is recorded as the extension's run path, so that libabic must
                                stay there (ABIC_RPATH overrides it).
ABIC_RPATH=paths                with ABIC_LINK=shared, the run path to record (colon-separated,
                                $ORIGIN allowed), or none when empty: for a package whose libabic
                                will be installed where the loader looks.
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
    return [str(include)], [str(build / "lib")], ["abic"]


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


def find_library(library_dirs, name):
    """The first library_dirs/name, or None."""
    return next((Path(d) / name for d in library_dirs if (Path(d) / name).exists()), None)


def linking(library_dirs, libraries):
    """How the extension links libabic: (libraries, library_dirs, run paths, objects, link arguments)."""
    system = all(d in SYSTEM_LIBRARY_DIRS for d in library_dirs)
    link = os.environ.get("ABIC_LINK") or ("shared" if system else "static")
    if link == "static":
        archive = find_library(library_dirs or sorted(SYSTEM_LIBRARY_DIRS), "libabic.a")
        if archive is None:
            raise LibabicNotFound(
                f"ABIC_LINK=static: no libabic.a in {', '.join(library_dirs or sorted(SYSTEM_LIBRARY_DIRS))} "
                "(build it: ninja abic_static; or link the shared library: ABIC_LINK=shared)"
            )
        # The archive's calls stay the extension's own: none is exported to the process.
        others = [name for name in libraries if name != "abic"]
        return others + ["stdc++", "m"], [], [], [str(archive)], ["-Wl,--exclude-libs,libabic.a"]
    if link != "shared":
        raise LibabicNotFound(f"ABIC_LINK must be static or shared, not {link!r}")
    if library_dirs and find_library(library_dirs, "libabic.so") is None:
        raise LibabicNotFound(f"ABIC_LINK=shared: no libabic.so in {', '.join(library_dirs)} (build it: ninja abic_shared)")
    rpath = os.environ.get("ABIC_RPATH")
    if rpath is None:
        run_paths = [d for d in library_dirs if d not in SYSTEM_LIBRARY_DIRS]
    else:
        run_paths = [path for path in rpath.split(":") if path]
    return libraries, library_dirs, run_paths, [], []


includes, found_dirs, found_libraries = libabic()
libraries, library_dirs, run_paths, objects, link_arguments = linking(found_dirs, found_libraries)

extension = Pybind11Extension(
    "abic._abic",
    sources=[
        "ext/module.cpp",
        "ext/arguments.cpp",
        "ext/check.cpp",
        "ext/encode_into.cpp",
        "ext/line_coders.cpp",
        "ext/pixels.cpp",
        "ext/verification.cpp",
    ],
    include_dirs=includes,
    library_dirs=library_dirs,
    libraries=libraries,
    runtime_library_dirs=run_paths,
    extra_objects=objects,
    extra_link_args=link_arguments,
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
