# The Debian package: `cpack -G DEB` in a build tree. Its dependencies come
# from dpkg-shlibdeps; CUPS's lp is recommended for printing.
set(VOCTEST_MAINTAINER "Equipe do Teste Vocacional <teste-vocacional@example.com>"
    CACHE STRING "Maintainer field of the Debian package")

install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/teste-vocacional)
set(changelog ${PROJECT_BINARY_DIR}/packaging/changelog)
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${changelog} @ONLY)
add_custom_command(OUTPUT ${changelog}.gz COMMAND ${GZIP} -9nkf ${changelog} DEPENDS ${changelog} VERBATIM)
add_custom_target(package_changelog ALL DEPENDS ${changelog}.gz)
install(FILES ${changelog}.gz DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/teste-vocacional)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME teste-vocacional)
set(CPACK_PACKAGE_VENDOR "Teste Vocacional")
set(CPACK_PACKAGE_CONTACT "${VOCTEST_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "teste vocacional / vocational-guidance test in a text terminal")
set(CPACK_PACKAGE_DESCRIPTION
    "Teste vocacional para alunos do ensino médio, em português, em tela cheia
num terminal de texto de 80 x 25: 30 perguntas sobre a vontade e os meios de
estudar e 180 perguntas sobre matérias, aptidões e tipos de trabalho; depois,
as profissões mais prováveis de se atingir, com a porcentagem de sucesso e o
nível de ensino, comentários sobre as chances na universidade, o arquivo e a
impressão dos testes. Inicie-o com o comando tarvelin.

A vocational-guidance test for secondary-school students, in Portuguese,
full-screen in an 80 x 25 text terminal: 30 questions on the wish and the
means to study and 180 on school subjects, abilities and kinds of work; then
the professions the student is most likely to attain, with a success
percentage and an education level, comments on the chances at university,
and an archive and printouts of the tests. Start it with the command
tarvelin.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VOCTEST_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION education)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS cups-client)
# The counsellor's PDFs are set in DejaVu Sans, which Pango finds through
# fontconfig when the PDF is made (and then embeds): a library dependency
# that dpkg-shlibdeps cannot see.
if(TARGET tarvelin-relatorio)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-dejavu-core")
endif()
include(CPack)
