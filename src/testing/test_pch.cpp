// The source that carries src/testing/test_pch.h, so that CMake makes the header once for every
// test binary to reuse; nothing else of it is used.
