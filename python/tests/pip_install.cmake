# pip builds the package from the source tree as a user does, with Debian's setuptools and no
# registry: into a prefix (pip install --prefix), and into a virtual environment that sees the
# system's packages, where `pip install --no-build-isolation .` is run as the README says. Each
# installed package carries the project's version in its metadata, loads the module installed
# beside it and reads a file.
#   cmake -DPYTHON=... -DSOURCE_DIR=... -DWORK_DIR=... -DVERSION=... -P pip_install.cmake
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

function(run what)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${WORK_DIR} RESULT_VARIABLE rc
                  OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}\n${err}")
  endif()
  message(STATUS "${what}: ${out}")
endfunction()

# The build lies outside the source tree, which pip builds in.
set(pip ${CMAKE_COMMAND} -E env VORNDIF_BUILD_DIR=${WORK_DIR}/build)
set(check "
import importlib.metadata, os, vorndif
here = os.path.dirname(vorndif.__file__)
assert here.startswith('${WORK_DIR}/'), here
assert vorndif.__version__ == importlib.metadata.version('vorndif') == '${VERSION}'
assert os.path.dirname(vorndif._vorndif.module_path()) == here, vorndif._vorndif.module_path()
assert os.path.isfile(os.path.join(here, 'py.typed'))
assert vorndif.read_dif('${SOURCE_DIR}/examples/sales.dif')['Q4'].iloc[-1] == 1710.75
print(here)
")

run("pip install --prefix" ${pip} ${PYTHON} -m pip install --no-build-isolation --no-deps
    --no-index --no-cache-dir --prefix ${WORK_DIR}/prefix ${SOURCE_DIR})
file(GLOB_RECURSE installed ${WORK_DIR}/prefix/*.py)
list(FILTER installed INCLUDE REGEX "/vorndif/__init__\\.py$")
list(LENGTH installed count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "pip installed ${count} packages under the prefix: ${installed}")
endif()
get_filename_component(package ${installed} DIRECTORY)
get_filename_component(site ${package} DIRECTORY)
run("the package installed under the prefix" ${CMAKE_COMMAND} -E env PYTHONPATH=${site}
    ${PYTHON} -c "${check}")

run("venv" ${PYTHON} -m venv --without-pip --system-site-packages ${WORK_DIR}/venv)
execute_process(COMMAND ${pip} ${WORK_DIR}/venv/bin/python -m pip install --no-build-isolation
                        --no-index --no-cache-dir .
                WORKING_DIRECTORY ${SOURCE_DIR} RESULT_VARIABLE rc OUTPUT_VARIABLE out
                ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "pip install --no-build-isolation . failed (${rc}):\n${out}\n${err}")
endif()
run("the package installed in the virtual environment" ${WORK_DIR}/venv/bin/python -c "${check}")

# cmake --install's place for the package, for the prefixes the interpreter has places of its own
# for: each on its sys.path.
foreach(prefix /usr /usr/local)
  set(build ${WORK_DIR}/configure${prefix})
  run("configure for ${prefix}" ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${build}
      -DCMAKE_INSTALL_PREFIX=${prefix} -DVORNDIF_TESTS=OFF -DVORNDIF_BENCH=OFF
      -DVORNDIF_PYTHON=ON -DPython_EXECUTABLE=${PYTHON})
  file(STRINGS ${build}/CMakeCache.txt line REGEX "^VORNDIF_PYTHON_DIR:")
  string(REGEX REPLACE "^[^=]*=" "" dir "${line}")
  run("the package's place under ${prefix}" ${PYTHON} -c
      "import sys; assert '${prefix}/${dir}' in sys.path, ('${prefix}/${dir}', sys.path)")
endforeach()
