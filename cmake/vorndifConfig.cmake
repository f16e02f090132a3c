# find_package(vorndif) gives:
#   vorndif::headers   include directory of <vorndif/vorndif.h> and <vorndif/vorncore.h>
#   vorndif::vorncore  the stand-in core library with MMalloc, MRealloc and MFree (headers too)
#   vorndif::module    the filter module; load $<TARGET_FILE:vorndif::module> with dlopen
include(${CMAKE_CURRENT_LIST_DIR}/vorndifTargets.cmake)
