# Cross build with Debian's g++-s390x-linux-gnu; the tests run under qemu-s390x.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)
include(${CMAKE_CURRENT_LIST_DIR}/debian_cross.cmake)
debian_cross(s390x-linux-gnu s390x)
