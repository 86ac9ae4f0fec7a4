# The installed form: the package packed from the build tree and run from a
# throwaway root, `make install` keeping existing configuration, the units.
bp_system_test(packaging_install
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/package_test.py build TIMEOUT 120)
bp_system_test(packaging_units
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/package_test.py units TIMEOUT 60)
