# KVE_BUILD_PYTHON: the kvextractor Python package. On by default when Python 3 with numpy and
# pybind11 are found, except in sanitizer builds (an instrumented extension needs its runtime
# preloaded into the interpreter). The interpreter is Debian's /usr/bin/python3 unless
# Python3_EXECUTABLE says otherwise.
set(_kve_python_default OFF)
if(NOT KVE_SANITIZE)
  if(NOT Python3_EXECUTABLE AND EXISTS /usr/bin/python3)
    set(Python3_EXECUTABLE /usr/bin/python3 CACHE FILEPATH "Python interpreter for the package")
  endif()
  find_package(Python3 COMPONENTS Interpreter Development.Module QUIET)
  if(Python3_FOUND)
    execute_process(COMMAND ${Python3_EXECUTABLE} -c "import numpy, pybind11; print(pybind11.get_cmake_dir())"
                    OUTPUT_VARIABLE _kve_pybind11_dir OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE _kve_python_probe ERROR_QUIET)
    if(_kve_python_probe EQUAL 0)
      find_package(pybind11 CONFIG QUIET HINTS ${_kve_pybind11_dir})
      if(pybind11_FOUND)
        set(_kve_python_default ON)
      endif()
    endif()
  endif()
endif()
option(KVE_BUILD_PYTHON "Build the kvextractor Python package" ${_kve_python_default})
if(KVE_BUILD_PYTHON AND NOT pybind11_FOUND)
  message(FATAL_ERROR "KVE_BUILD_PYTHON needs Python 3 with numpy and pybind11 (scripts/deps.sh)")
endif()
