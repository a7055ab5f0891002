# Run by `cmake --install` (and cpack): the socket-activation pair into
# the prefix's systemd unit directory, the service naming the door as
# installed there. The prefix is known only now, so the service is made
# now. MC_SRC, MC_OUT, MC_BINDIR and MC_DATADIR come from the build.
set(prefix "${CMAKE_INSTALL_PREFIX}")
set(BINDIR "${prefix}/${MC_BINDIR}")
set(SHAREDIR "${prefix}/${MC_DATADIR}/minutecourier")
if(prefix STREQUAL "/usr")
  set(CONFDIR /etc/minutecourier)
else()
  set(CONFDIR "${prefix}/etc/minutecourier")
endif()
string(MD5 key "${prefix}")
set(made "${MC_OUT}/units-${key}")
configure_file("${MC_SRC}/systemd/minutecourier@.service.in" "${made}/minutecourier@.service" @ONLY)
file(INSTALL "${MC_SRC}/systemd/minutecourier.socket" "${made}/minutecourier@.service"
  DESTINATION "${prefix}/lib/systemd/system")
