"""The Python package plasma, built with scikit-build: CMake builds the
compiled half (_plasma) and the journal lister, installs them into the
package (the CMake component "python"), and setuptools adds the package's
Python files, the stubs and py.typed. See pyproject.toml and docs/python.md."""
import os
import re
import sys

from skbuild import setup

HERE = os.path.dirname(os.path.abspath(__file__))


def project_version():
    """The version of project(...) in CMakeLists.txt: the one source."""
    with open(os.path.join(HERE, "CMakeLists.txt"), encoding="utf-8") as f:
        m = re.search(r"^project\(\s*\w+\s+VERSION\s+([0-9][0-9.]*)", f.read(), re.MULTILINE)
    if not m:
        raise RuntimeError("CMakeLists.txt: no project(... VERSION x.y ...)")
    return m.group(1)


cmake_args = [
    "-DBUILD_TESTING=OFF",
    # The package's compiled files go into plasma/ of the install tree, which
    # scikit-build maps onto python/plasma (cmake_install_dir below).
    "-DPLASMA_PYTHON_DIR=.",
    f"-DPython3_EXECUTABLE={sys.executable}",
]
try:
    # pybind11's CMake files where pip put it (an isolated build); Debian's
    # are found by CMake itself.
    import pybind11

    cmake_args.append(f"-Dpybind11_DIR={pybind11.get_cmake_dir()}")
except ImportError:
    pass

setup(
    name="plasma",
    version=project_version(),
    description="A farm of PVM workers driven from Python: the master side of a distributed "
                "fitness evaluator for genetic searches over plasma models",
    long_description=open(os.path.join(HERE, "docs", "python.md"), encoding="utf-8").read(),
    long_description_content_type="text/markdown",
    python_requires=">=3.9",
    install_requires=["numpy", "matplotlib", "deap"],
    packages=["plasma"],
    package_dir={"": "python"},
    package_data={"plasma": ["py.typed", "_plasma.pyi"]},
    entry_points={"console_scripts": [
        "plasma-search = plasma.search:main",
        "plasma-picture = plasma.picture:main",
        "plasma-journal = plasma.journal:main",
    ]},
    cmake_args=cmake_args,
    cmake_install_dir="python",
    cmake_install_target="install-python",
    zip_safe=False,
)
