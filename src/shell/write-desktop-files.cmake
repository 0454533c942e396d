# Run at install time: the desktop entry and the bus service file name the program where it is
# installed, and `cmake --install --prefix` may differ from the configured prefix.
# In: GLIMRA_TEMPLATES (folder of the .in files), GLIMRA_STAGE (output folder), GLIMRA_BINDIR.
set(program "${CMAKE_INSTALL_PREFIX}/${GLIMRA_BINDIR}/glimra")
# The files quote the path; these characters would need escapes of their own in each format.
if(program MATCHES "[\"\\\\`$%]")
    message(FATAL_ERROR "Glimra cannot be installed under a path holding \", \\, `, $ or %: ${program}")
endif()
set(GLIMRA_PROGRAM "\"${program}\"")
configure_file(${GLIMRA_TEMPLATES}/com.glimra.app.desktop.in ${GLIMRA_STAGE}/com.glimra.app.desktop @ONLY)
configure_file(${GLIMRA_TEMPLATES}/com.glimra.app.service.in ${GLIMRA_STAGE}/com.glimra.app.service @ONLY)
