# Run by `cmake --install`: writes the p11-kit module file and the example machine hive with
# the paths of this installation. CMAKE_INSTALL_PREFIX is the prefix of the install run.
set(prefix "${CMAKE_INSTALL_PREFIX}")
set(TESMAR_MODULE_PATH "${prefix}/${TESMAR_PKCS11_DIR}/libtesmarp11.so")
set(TESMAR_INSTALL_DIR "${prefix}/${TESMAR_INSTALL_FOLDER}/")
foreach(pair "tesmarp11.module.in|${TESMAR_P11KIT_MODULES_DIR}/tesmarp11.module"
             "machine.reg.in|${TESMAR_EXAMPLES_DIR}/machine.reg")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 template)
  list(GET pair 1 target)
  set(file "$ENV{DESTDIR}${prefix}/${target}")
  message(STATUS "Installing: ${file}")
  configure_file("${TESMAR_PACKAGING_DIR}/${template}" "${file}" @ONLY)
  file(CHMOD "${file}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endforeach()
