# Compile settings shared by every target of the project.
add_library(talmo_settings INTERFACE)
target_compile_features(talmo_settings INTERFACE cxx_std_20)
target_compile_options(talmo_settings INTERFACE -Wall -Wextra -Wno-unused-parameter)
target_compile_definitions(talmo_settings INTERFACE
    QT_NO_CAST_FROM_ASCII
    QT_NO_CAST_TO_ASCII
    QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
    QT_NO_URL_CAST_FROM_STRING
    QT_USE_QSTRINGBUILDER
    TALMO_VERSION_MAJOR=${PROJECT_VERSION_MAJOR}
    TALMO_VERSION_MINOR=${PROJECT_VERSION_MINOR}
    TALMO_VERSION_PATCH=${PROJECT_VERSION_PATCH}
    TALMO_VERSION_TWEAK=${PROJECT_VERSION_TWEAK})
