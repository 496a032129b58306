# One set of warnings for every target of the tree: the engine, the host, the
# plug-ins, the stand-ins, and their tests, benchmarks and fuzz targets, in
# every build flavour (Release, sanitizers, fuzzing) and with gcc and clang
# alike. A switch over an enumeration that leaves one of its values out is an
# error: the failure model's table relies on it to refuse a code without a
# kind or a text.
add_compile_options(-Wall -Wextra -Werror=switch)
