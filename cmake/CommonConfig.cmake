# Compile settings shared by every target of the project.

# What holds for all our code, Qt or not: the language level and the
# warnings. The ACS link library (no Qt inside) takes only this.
add_library(talmo_base_settings INTERFACE)
target_compile_features(talmo_base_settings INTERFACE cxx_std_20)
target_compile_options(talmo_base_settings INTERFACE
    -Wall -Wextra -Wno-unused-parameter
    -Wold-style-cast -Woverloaded-virtual -Wnon-virtual-dtor)
# The tree builds without warnings; a build that must stay so (CI, before a
# commit) can turn them into errors. Off by default: a newer compiler may
# find new things to say about code that is right.
option(TALMO_WARNINGS_AS_ERRORS "Treat compiler warnings in the project's code as errors" OFF)
if(TALMO_WARNINGS_AS_ERRORS)
    target_compile_options(talmo_base_settings INTERFACE -Werror)
endif()

# The switches by which unattended test runs drive the real programs
# (TALMO_TEST_MESSAGEBOXES, TALMO_TEST_ANNOUNCE, TALMO_TEST_RENEW_RUN) exist
# only in a build made for the tests (scripts/setup turns this on for build/):
# in a site's build they are not compiled in, so no environment reaches them.
option(TALMO_TEST_HOOKS "Compile in the programs' test switches (never for a site)" OFF)

# Qt targets add the defines that turn bug classes into compile errors:
# implicit conversions between bytes and text, the lower-case keywords, and
# anything Qt deprecated up to 6.4 (the oldest Qt we build with). Qt 6.4
# reads QT_DISABLE_DEPRECATED_BEFORE; later ones take it as
# QT_DISABLE_DEPRECATED_UP_TO.
add_library(talmo_settings INTERFACE)
target_link_libraries(talmo_settings INTERFACE talmo_base_settings)
target_compile_definitions(talmo_settings INTERFACE
    QT_NO_CAST_FROM_ASCII
    QT_NO_CAST_TO_ASCII
    QT_NO_CAST_FROM_BYTEARRAY
    QT_NO_KEYWORDS
    QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
    QT_NO_URL_CAST_FROM_STRING
    QT_USE_QSTRINGBUILDER
    QT_DISABLE_DEPRECATED_BEFORE=0x060400
    TALMO_VERSION_MAJOR=${PROJECT_VERSION_MAJOR}
    TALMO_VERSION_MINOR=${PROJECT_VERSION_MINOR}
    TALMO_VERSION_PATCH=${PROJECT_VERSION_PATCH}
    TALMO_VERSION_TWEAK=${PROJECT_VERSION_TWEAK})
