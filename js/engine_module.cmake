# Makes emscripten's loader (a script that defines createVorndifEngine) an ES module whose
# default export is that factory: cmake -DIN=loader -DOUT=module -P engine_module.cmake
file(READ ${IN} loader)
file(WRITE ${OUT} "${loader}\nexport default createVorndifEngine;\n")
