// The translation unit that carries the precompiled headers (cmake/helpers.cmake).
