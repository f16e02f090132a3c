# Cross build with Debian's g++-arm-linux-gnueabihf; the tests run under qemu-arm.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
include(${CMAKE_CURRENT_LIST_DIR}/debian_cross.cmake)
debian_cross(arm-linux-gnueabihf arm)
