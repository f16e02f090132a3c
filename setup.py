"""The build of the Python package for pip: CMake builds the extension, the filter module and the
stand-in core library, and installs them into the package's directory, which setuptools makes
into the wheel beside the package's Python files. The version is project(VERSION) of
CMakeLists.txt. VORNDIF_BUILD_DIR names the build directory (default build-pip/ of the source)."""

import os
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = os.path.dirname(os.path.abspath(__file__))
BUILD = os.path.abspath(os.environ.get("VORNDIF_BUILD_DIR", os.path.join(ROOT, "build-pip")))


def version():
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as f:
        return re.search(r"project\(\s*\w+\s+VERSION\s+([0-9.]+)", f.read()).group(1)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        cmake = os.path.join(BUILD, "cmake")
        staged = os.path.join(BUILD, "staged")
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", str(min(os.cpu_count() or 1, 8)))
        subprocess.run(["cmake", "-S", ROOT, "-B", cmake, "-DCMAKE_BUILD_TYPE=Release",
                        "-DVORNDIF_TESTS=OFF", "-DVORNDIF_BENCH=OFF", "-DVORNDIF_PYTHON=ON",
                        "-DVORNDIF_PYTHON_WHEEL=ON", f"-DPython_EXECUTABLE={sys.executable}"],
                       check=True)
        subprocess.run(["cmake", "--build", cmake, "-j", jobs, "--target", "vorndif_python"],
                       check=True)
        shutil.rmtree(staged, ignore_errors=True)
        subprocess.run(["cmake", "--install", cmake, "--component", "wheel", "--prefix", staged],
                       check=True)
        package = os.path.dirname(os.path.abspath(self.get_ext_fullpath(ext.name)))
        os.makedirs(package, exist_ok=True)
        for name in os.listdir(os.path.join(staged, "vorndif")):
            shutil.copy2(os.path.join(staged, "vorndif", name), package)


os.makedirs(BUILD, exist_ok=True)
setup(
    version=version(),
    ext_modules=[Extension("vorndif._vorndif", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    options={"build": {"build_base": BUILD}, "egg_info": {"egg_base": BUILD}},
)
