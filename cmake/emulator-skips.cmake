# Read by ctest in a cross build, after the discovered tests: the rows
# qemu-user cannot run, shown as not run. qemu-user (7.2) answers the
# ioctl TIOCGDEV with ENOSYS, so a pty's two ends and /dev/tty are not
# known for one terminal there, as the kernel tells them on the board.
set_tests_properties(
  HostLine.ClearScreenSendsTheCursorHome
  HostConsole.TwoDoorsOneTerminal
  HostTerminal.SameOpenFile
  HostTerminal.FindingTheTerminalLeavesNoDescriptor
  HostTerminal.TheCallersLineIsNoSysopTerminal
  Lines/HostLineKind.WholeTransfer/StdioPty
  PROPERTIES DISABLED TRUE)
