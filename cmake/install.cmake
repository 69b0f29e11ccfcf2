# The installation (cmake --install build [--prefix DIR]):
#   bin/tessera, bin/sorrel
#   lib/tessera/core.so             the configuration reader, kept out of the plug-in directory
#   lib/tessera/plugins/<name>.so   every plug-in made with tessera_plugin() outside tests/
#   share/tessera/                  compress.cfg, the sample templates, the example node,
#                                   the crontab line and the systemd units
#   share/man/man1, share/man/man5  the manual pages
#   etc/tessera/                    looked in by the installed program when no tessera.cfg lies
#                                   beside it; the sysop puts tessera.cfg there (/etc/tessera
#                                   for the prefix /usr). Nothing is installed into it.
# The program finds core.so and the plug-ins from its own place (../lib/tessera), so the
# tree may be moved as a whole. The paths are fixed: the program relies on them.
set(TESSERA_INSTALL_LIBDIR lib/tessera)
set(TESSERA_INSTALL_PLUGINDIR lib/tessera/plugins)
set(TESSERA_INSTALL_DATADIR share/tessera)
set(TESSERA_INSTALL_MANDIR share/man)

# Called once every folder is added, so plug-ins of any folder are known.
function(tessera_install_rules)
  install(TARGETS tessera sorrel RUNTIME DESTINATION bin)
  get_property(plugins GLOBAL PROPERTY TESSERA_INSTALLED_PLUGINS)
  foreach(plugin ${plugins})
    if(plugin STREQUAL "core")
      install(TARGETS ${plugin} LIBRARY DESTINATION ${TESSERA_INSTALL_LIBDIR})
    else()
      install(TARGETS ${plugin} LIBRARY DESTINATION ${TESSERA_INSTALL_PLUGINDIR})
    endif()
  endforeach()
  set(TESSERA_INSTALLED_TARGETS tessera sorrel ${plugins} PARENT_SCOPE)

  set(node ${PROJECT_SOURCE_DIR}/examples/node)
  install(FILES ${node}/compress.cfg DESTINATION ${TESSERA_INSTALL_DATADIR})
  install(DIRECTORY ${node}/template/ DESTINATION ${TESSERA_INSTALL_DATADIR}/template)
  install(DIRECTORY ${node} DESTINATION ${TESSERA_INSTALL_DATADIR}/examples)
  install(FILES ${PROJECT_SOURCE_DIR}/examples/crontab
                ${PROJECT_SOURCE_DIR}/examples/tessera.service
                ${PROJECT_SOURCE_DIR}/examples/tessera.timer
          DESTINATION ${TESSERA_INSTALL_DATADIR}/examples)
  install(FILES ${PROJECT_SOURCE_DIR}/docs/man/tessera.1 ${PROJECT_SOURCE_DIR}/docs/man/sorrel.1
          DESTINATION ${TESSERA_INSTALL_MANDIR}/man1)
  install(FILES ${PROJECT_SOURCE_DIR}/docs/man/tessera.cfg.5 DESTINATION ${TESSERA_INSTALL_MANDIR}/man5)
endfunction()
