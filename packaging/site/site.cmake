# The meridal-site package: the site server's SQL and the site view with its service.
# Installed as the component "site", which the station's package leaves out; packed by
# cpack --config CPackSiteConfig.cmake (scripts/package.sh does both).
set(SITE_STAGED ${CMAKE_BINARY_DIR}/packaging/site)
file(MAKE_DIRECTORY ${SITE_STAGED})
add_custom_command(OUTPUT ${SITE_STAGED}/meridal-site-view.1.gz
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/packaging/site/meridal-site-view.1
          ${SITE_STAGED}/meridal-site-view.1
  COMMAND ${GZIP} -9nf ${SITE_STAGED}/meridal-site-view.1
  DEPENDS site/meridal-site-view.1 VERBATIM)
add_custom_target(site_manual_page ALL DEPENDS ${SITE_STAGED}/meridal-site-view.1.gz)
# The site server's and head office's commands, with their pages gzipped alike.
set(HEAD_OFFICE_COMMANDS meridal-site-restore meridal-head-office-subscribe
    meridal-head-office-status meridal-upkeep meridal-site-partition)
foreach(command ${HEAD_OFFICE_COMMANDS})
  add_custom_command(OUTPUT ${SITE_STAGED}/${command}.8.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/packaging/site/${command}.8
            ${SITE_STAGED}/${command}.8
    COMMAND ${GZIP} -9nf ${SITE_STAGED}/${command}.8
    DEPENDS site/${command}.8 VERBATIM)
  list(APPEND HEAD_OFFICE_PAGES ${SITE_STAGED}/${command}.8.gz)
  install(PROGRAMS site/${command} DESTINATION sbin COMPONENT site)
endforeach()
add_custom_target(head_office_manual_pages ALL DEPENDS ${HEAD_OFFICE_PAGES})
install(FILES ${HEAD_OFFICE_PAGES} DESTINATION share/man/man8 COMPONENT site)

install(TARGETS meridal-site-view DESTINATION bin COMPONENT site)
install(FILES site-server.sql head-office.sql monthly-partitions.sql DESTINATION share/meridal-site
        COMPONENT site)
install(FILES site/meridal-site-view.service site/meridal-upkeep@.service
              site/meridal-upkeep@.timer DESTINATION /lib/systemd/system COMPONENT site)
install(FILES site/meridal-site.sysusers DESTINATION lib/sysusers.d
        RENAME meridal-site.conf COMPONENT site)
install(FILES site/view.conf site/upkeep.conf DESTINATION /etc/meridal-site COMPONENT site)
install(FILES ${SITE_STAGED}/meridal-site-view.1.gz DESTINATION share/man/man1 COMPONENT site)
install(FILES ${STAGED}/changelog.gz copyright DESTINATION share/doc/meridal-site
        COMPONENT site)

# The station's package holds everything else.
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};Unspecified;/")
configure_file(site/CPackSiteConfig.cmake.in ${CMAKE_BINARY_DIR}/CPackSiteConfig.cmake @ONLY)
