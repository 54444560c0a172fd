# Every outside library comes from Debian's packages, found through pkg-config.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

pkg_check_modules(ZLIB       REQUIRED IMPORTED_TARGET zlib)
pkg_check_modules(JPEG       REQUIRED IMPORTED_TARGET libjpeg)
pkg_check_modules(OGG        REQUIRED IMPORTED_TARGET ogg)
pkg_check_modules(VORBIS     REQUIRED IMPORTED_TARGET vorbis)
pkg_check_modules(VORBISFILE REQUIRED IMPORTED_TARGET vorbisfile)
pkg_check_modules(VORBISENC  REQUIRED IMPORTED_TARGET vorbisenc)
pkg_check_modules(THEORADEC  REQUIRED IMPORTED_TARGET theoradec)
pkg_check_modules(ODE        REQUIRED IMPORTED_TARGET ode)
pkg_check_modules(LUA        REQUIRED IMPORTED_TARGET lua5.1)
pkg_check_modules(SDL        REQUIRED IMPORTED_TARGET sdl)
pkg_check_modules(SDLMIXER   REQUIRED IMPORTED_TARGET SDL_mixer)
pkg_check_modules(GLESV2     REQUIRED IMPORTED_TARGET glesv2)
pkg_check_modules(EGL        REQUIRED IMPORTED_TARGET egl)

find_program(QOV_LUAC NAMES luac5.1)
