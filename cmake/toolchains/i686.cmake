# Cross build with Debian's g++-i686-linux-gnu. qemu-i386 7.2 hangs in the programs'
# pthread_create (glibc 2.36), so where the kernel runs 32-bit x86 programs itself (x86-64 with
# IA32 support) the programs run directly: linked to the target's loader and libraries under
# /usr/i686-linux-gnu, with no emulator. Elsewhere qemu-i386 runs them, and every test that
# starts a thread hangs.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/debian_cross.cmake)
debian_cross(i686-linux-gnu i386)
set(i686_root /usr/i686-linux-gnu/lib)
execute_process(COMMAND ${i686_root}/ld-linux.so.2 --version RESULT_VARIABLE i686_native
                OUTPUT_QUIET ERROR_QUIET)
if(i686_native EQUAL 0)
  unset(CMAKE_CROSSCOMPILING_EMULATOR)
  set(i686_link "-Wl,--dynamic-linker=${i686_root}/ld-linux.so.2 -Wl,-rpath,${i686_root}")
  set(CMAKE_EXE_LINKER_FLAGS_INIT "${i686_link}")
  set(CMAKE_SHARED_LINKER_FLAGS_INIT "${i686_link}")
  set(CMAKE_MODULE_LINKER_FLAGS_INIT "${i686_link}")
endif()
