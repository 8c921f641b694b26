"""Builds the _native extension with the project's CMake build (the library's sources in the
folder above this one) and puts it into the package."""

import os
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent.parent


class CMakeExtension(Extension):
    def __init__(self, name):
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        import pybind11

        build = Path(self.build_temp).resolve() / "cmake"
        configure = [
            "cmake", "-S", str(ROOT), "-B", str(build), "-G", "Ninja",
            "-DCMAKE_BUILD_TYPE=Release",
            "-DKVE_BUILD_TESTS=OFF", "-DKVE_BUILD_BENCH=OFF", "-DKVE_BUILD_TOOLS=OFF",
            "-DKVE_BUILD_PYTHON=ON",
            f"-DPython3_EXECUTABLE={sys.executable}",
            f"-Dpybind11_DIR={pybind11.get_cmake_dir()}",
        ]
        # Build settings of the library, e.g. -DKVE_INSTALLATION_TAG=XY -DKVE_DEFAULT_KEY=...
        configure += os.environ.get("KVE_CMAKE_ARGS", "").split()
        subprocess.run(configure, check=True)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", str(min(8, os.cpu_count() or 1)))
        subprocess.run(["cmake", "--build", str(build), "--target", "_native", "-j", jobs], check=True)
        built = next((build / "python" / "kvextractor").glob("_native*.so"))
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(built, target)


setup(ext_modules=[CMakeExtension("kvextractor._native")], cmdclass={"build_ext": CMakeBuild})
